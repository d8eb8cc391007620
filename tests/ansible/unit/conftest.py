"""Loads the collection from the source tree and runs its modules with the
ktoconfig program faked at run_command."""

import json
import os

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..', 'integrations', 'ansible'))
COLLECTION = os.path.join(ROOT, 'ansible_collections', 'ktoconfig', 'storage')
MODULES = ('ktoconfig_facts', 'ktoconfig_array', 'ktoconfig_connect', 'ktoconfig_bestpractices')

# pylint: disable=wrong-import-position
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder  # noqa: E402

_AnsibleCollectionFinder(paths=[ROOT])._install()  # pylint: disable=protected-access

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common import warnings  # noqa: E402
from ansible.module_utils.common.text.converters import to_bytes  # noqa: E402

BINARY = '/opt/kto/ktoconfig'


class ModuleExit(Exception):
    def __init__(self, result):
        super().__init__(result)
        self.result = result


class FakeCli:
    """Answers each ktoconfig command (its first word, or 'bp check') from a
    queue of (rc, stdout, stderr); stdout that is not text is sent as JSON."""

    def __init__(self, answers):
        self.answers = {key: list(value) for key, value in answers.items()}
        self.calls = []

    def __call__(self, cmd, data=None, check_rc=False, **_kwargs):
        assert isinstance(cmd, list), 'ktoconfig must be run with an argument list'
        assert not check_rc
        self.calls.append(dict(args=cmd, data=data))
        assert cmd[0] == BINARY
        key = ' '.join(cmd[1:3]) if cmd[1] == 'bp' else cmd[1]
        queue = self.answers.get(key)
        assert queue, 'unexpected ktoconfig call %s' % cmd
        rc, out, err = queue.pop(0)
        return rc, out if isinstance(out, str) else json.dumps(out), err

    def commands(self):
        return [call['args'][1:] for call in self.calls]

    def command(self, word):
        found = [c for c in self.calls if c['args'][1] == word]
        assert found, 'ktoconfig %s was not run' % word
        return found[-1]


@pytest.fixture
def run_module(monkeypatch, tmp_path):
    """run_module(name, args, answers, check_mode=False) -> (result, fake)."""

    def run(name, args, answers, check_mode=False, diff=False):
        module = __import__('ansible_collections.ktoconfig.storage.plugins.modules.' + name, fromlist=['main'])
        args = dict(args, _ansible_check_mode=check_mode, _ansible_diff=diff,
                    _ansible_tmpdir=str(tmp_path), _ansible_remote_tmp=str(tmp_path), _ansible_keep_remote_files=True)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
        fake = FakeCli(answers)
        monkeypatch.setattr(warnings, '_global_warnings', [])
        monkeypatch.setattr(basic.AnsibleModule, 'run_command', lambda self, *a, **k: fake(*a, **k))
        monkeypatch.setattr(basic.AnsibleModule, 'log', lambda self, *a, **k: None)
        monkeypatch.setattr(basic.AnsibleModule, 'get_bin_path', lambda self, *a, **k: BINARY)

        def leave(failed):
            def exit_(self, **result):
                result['failed'] = failed
                result.setdefault('changed', False)  # as the task result shows it
                result.setdefault('warnings', list(warnings.get_warning_messages()))
                raise ModuleExit(result)
            return exit_

        monkeypatch.setattr(basic.AnsibleModule, 'exit_json', leave(False))
        monkeypatch.setattr(basic.AnsibleModule, 'fail_json', leave(True))
        with pytest.raises(ModuleExit) as leaving:
            module.main()
        return leaving.value.result, fake

    return run
