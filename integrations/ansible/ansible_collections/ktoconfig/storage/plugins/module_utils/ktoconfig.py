# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers
"""The collection's one door to the ktoconfig command line.

Every module runs ktoconfig through here: an argument list (never a shell),
secrets as the first line of standard input (never an argument), the JSON
the program prints parsed, and its exit codes turned into results or into
failures that carry the program's own message.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_UNMEASURED = 3
EXIT_INTERRUPTED = 130
EXIT_TERMINATED = 143

EXIT_MEANINGS = {
    EXIT_FAILED: 'the operation failed',
    EXIT_USAGE: 'bad usage or unreadable input',
    EXIT_UNMEASURED: 'a best practice could not be measured',
    EXIT_INTERRUPTED: 'interrupted',
    EXIT_TERMINATED: 'terminated',
}

ERROR_PREFIX = 'ktoconfig: error: '


def common_argument_spec(discovery=False):
    """The options every module has; `discovery` adds the controllers' wait."""
    spec = dict(executable=dict(type='path'))
    if discovery:
        spec['timeout'] = dict(type='int', default=8)
    return spec


class KtoconfigError(Exception):
    """ktoconfig failed, or printed what it must not; `msg` says why.
    `result` is what the program printed; `fields` are the module's own
    result fields the failure carries."""

    # pylint: disable-next=too-many-arguments
    def __init__(self, msg, rc=None, error=None, result=None, stderr='', fields=None):
        super(KtoconfigError, self).__init__(msg)
        self.msg = msg
        self.rc = rc
        self.error = error
        self.result = result
        self.stderr = stderr
        self.fields = fields or {}

    def fail(self, module, **extra):
        fields = dict(msg=self.msg, stderr=self.stderr)
        if self.rc is not None:
            fields['rc'] = self.rc
        if self.error:
            fields['error'] = self.error
        if self.result is not None:
            fields['result'] = self.result
        fields.update(self.fields)
        fields.update(extra)
        module.fail_json(**fields)


def error_of(document):
    """The error object of a failure document, else None."""
    if isinstance(document, dict) and isinstance(document.get('error'), dict):
        return document['error']
    return None


def error_message(rc, document, stderr):
    """The program's own words for a failure: its JSON error, else its
    error line on standard error, else what the exit code means."""
    error = error_of(document)
    if error and error.get('message'):
        return error['message']
    # The command-line parser closes its complaint with a pointer to --help.
    lines = [line.strip() for line in (stderr or '').splitlines()
             if line.strip() and not line.startswith('Run with --help')]
    for line in reversed(lines):
        if line.startswith(ERROR_PREFIX):
            return line[len(ERROR_PREFIX):]
    if lines:
        return lines[-1]
    return 'ktoconfig exited with %s (%s)' % (rc, EXIT_MEANINGS.get(rc, 'unknown exit status'))


def around(text, exc):
    """The text where parsing stopped, for the failure's message."""
    pos = getattr(exc, 'pos', 0) or 0
    return text[max(0, pos - 80):pos + 160]


def parse_document(out):
    """The JSON document, or None for no output at all. A command that
    printed its document and then an error document gives the first with
    the error in it."""
    text = (out or '').strip()
    if not text:
        return None
    decoder = json.JSONDecoder()
    documents, pos = [], 0
    try:
        while pos < len(text):
            document, end = decoder.raw_decode(text, pos)
            documents.append(document)
            pos = end
            while pos < len(text) and text[pos].isspace():
                pos += 1
    except ValueError as exc:
        raise KtoconfigError('ktoconfig printed output that is not JSON (%s): %s' % (exc, around(text, exc)))
    errors = [d for d in documents if error_of(d) and len(d) == 1]
    others = [d for d in documents if not (error_of(d) and len(d) == 1)]
    if len(others) > 1 or (others and errors and not isinstance(others[0], dict)):
        raise KtoconfigError('ktoconfig printed %d JSON documents where one was due' % len(documents))
    if not others:
        return errors[0]
    if errors:
        return dict(others[0], error=errors[0]['error'])
    return others[0]


def parse_events(out):
    """The events of --json-lines output, one object a line."""
    events = []
    for line in (out or '').splitlines():
        if not line.strip():
            continue
        try:
            event = json.loads(line)
        except ValueError as exc:
            raise KtoconfigError('ktoconfig printed a line that is not JSON (%s): %s' % (exc, around(line, exc)))
        if not isinstance(event, dict) or 'event' not in event:
            raise KtoconfigError('ktoconfig printed a line that is no event: %s' % line[:200])
        events.append(event)
    return events


class Ktoconfig(object):
    """Runs the ktoconfig program for one module."""

    def __init__(self, module):
        self.module = module
        self.binary = module.params.get('executable') or module.get_bin_path('ktoconfig', required=True)
        self.last_stderr = ''

    def discovery_args(self):
        timeout = self.module.params.get('timeout')
        return ['--timeout', str(timeout)] if timeout is not None else []

    def _run(self, args, secret):
        cmd = [self.binary] + [str(a) for a in args]
        if secret is None:
            return self.module.run_command(cmd, check_rc=False)
        # run_command ends the data with a line end: the program reads
        # exactly the first line of standard input.
        return self.module.run_command(cmd, data=secret, check_rc=False)

    def _parsed(self, args, secret, parse):
        rc, out, err = self._run(args, secret)
        self.last_stderr = err
        try:
            return rc, parse(out), err
        except KtoconfigError as exc:
            exc.rc, exc.stderr = rc, err
            raise

    def json(self, args, secret=None, accept=(EXIT_OK,)):
        """ktoconfig ARGS --json: (exit code, document). An exit code not in
        `accept`, or an error document, raises KtoconfigError."""
        rc, document, err = self._parsed(list(args) + ['--json'], secret, parse_document)
        if rc not in accept or error_of(document):
            raise KtoconfigError(error_message(rc, document, err), rc=rc, error=error_of(document),
                                 result=document, stderr=err)
        return rc, document

    def json_lines(self, args, secret=None, accept=(EXIT_OK,)):
        """ktoconfig ARGS --json-lines: (exit code, events). A "failed" event
        or an exit code not in `accept` raises KtoconfigError."""
        rc, events, err = self._parsed(list(args) + ['--json-lines'], secret, parse_events)
        failed = [e for e in events if e.get('event') == 'failed']
        if rc not in accept or failed:
            document = failed[-1] if failed else None
            message = None
            if document:
                message = document.get('message') or (error_of(document) or {}).get('message')
            raise KtoconfigError(message or error_message(rc, None, err), rc=rc,
                                 error=error_of(document), result=events, stderr=err)
        return rc, events


def refuse_line_breaks(name, value):
    """A secret holding a line break would reach ktoconfig cut at it (the
    program reads one line): refused before anything is sent."""
    if value is not None and ('\r' in value or '\n' in value):
        raise KtoconfigError('%s holds a line break (CR or LF): it is one line, and nothing was sent' % name)


def secret_source(params, value_option, file_option, file_flag):
    """(ktoconfig arguments, standard input) for a secret given as a value
    or as a file on the managed host."""
    if params.get(file_option):
        return [file_flag, params[file_option]], None
    refuse_line_breaks(value_option, params.get(value_option))
    return [], params.get(value_option)


def write_private_json(module, data, name):
    """`data` as a JSON file only the module's user can read, in the
    module's own temporary folder (removed when the module ends)."""
    path = os.path.join(module.tmpdir, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, 'w') as handle:
        json.dump(data, handle)
    return path


def find_array(arrays, tag):
    """The discovered array with service tag `tag`: exact first, else the
    only one that matches ignoring letter case (as the program does)."""
    arrays = arrays or []
    for array in arrays:
        if array.get('serviceTag') == tag:
            return array
    folded = [a for a in arrays if str(a.get('serviceTag', '')).lower() == tag.lower()]
    return folded[0] if len(folded) == 1 else None
