"""What validate-modules checks, without its virtual environment: each
module's documented options (doc fragments merged) are its argument_spec,
secrets are no_log, and EXAMPLES and RETURN parse and use only real options."""

import importlib
import os
import re

import pytest
import yaml

from ansible.plugins.loader import fragment_loader
from ansible.utils.plugin_docs import get_docstring

from conftest import COLLECTION, MODULES

SECRET_NAME = re.compile(r'pass|secret|token|key', re.I)
FQCN = 'ktoconfig.storage.'


def docs_of(name):
    path = os.path.join(COLLECTION, 'plugins', 'modules', name + '.py')
    doc, examples, returns, _ = get_docstring(path, fragment_loader, collection_name='ktoconfig.storage',
                                              is_module=True)
    return doc, examples, returns


def spec_of(name):
    return importlib.import_module('ansible_collections.ktoconfig.storage.plugins.modules.' + name).argument_spec()


def fields_of(option):
    """An option's fields (documented or specified), with the defaults
    Ansible assumes for those not given."""
    return dict(type=option.get('type', 'str'), required=option.get('required', False),
                default=option.get('default'), choices=option.get('choices'), elements=option.get('elements'),
                aliases=sorted(option.get('aliases', [])))


@pytest.mark.parametrize('name', MODULES)
def test_documented_options_are_the_argument_spec(name):
    doc, _, _ = docs_of(name)
    assert doc['module'] == name
    options, spec = doc['options'], spec_of(name)
    assert sorted(options) == sorted(spec), 'documented options differ from the argument_spec'
    for option in spec:
        assert fields_of(options[option]) == fields_of(spec[option]), option
        assert options[option].get('description'), '%s has no description' % option
        assert not (spec[option].get('required') and 'default' in spec[option]), option


@pytest.mark.parametrize('name', MODULES)
def test_secrets_are_no_log(name):
    for option, fields in spec_of(name).items():
        if option.endswith('_fingerprint'):
            # A key's fingerprint is public (the console shows it): said so.
            assert fields.get('no_log') is False, option
        elif option.endswith('_file') and SECRET_NAME.search(option):
            # A path to a secret is no secret; said so, Ansible does not warn.
            assert fields.get('no_log') is False and fields['type'] == 'path', option
        elif SECRET_NAME.search(option):
            assert fields.get('no_log') is True, '%s.%s must be no_log' % (name, option)
            assert 'standard input' in ' '.join(docs_of(name)[0]['options'][option]['description'])
        else:
            assert not fields.get('no_log'), option


@pytest.mark.parametrize('name', MODULES)
def test_authors_and_attributes_are_as_validate_modules_wants(name):
    doc, _, _ = docs_of(name)
    for author in doc['author']:
        assert re.match(r'^[^()]+ \(@[\w-]+\)$', author), 'author %r is not "Name (@handle)"' % author
    assert 'check_mode' in doc['attributes'] and 'action_group' in doc['attributes']
    for attribute, fields in doc['attributes'].items():
        assert fields.get('description'), '%s lacks a description' % attribute
        assert fields.get('support') in ('full', 'partial', 'none', 'N/A'), attribute
    assert doc['attributes']['action_group']['membership'] == ['ktoconfig.storage.ktoconfig']


@pytest.mark.parametrize('name', MODULES)
def test_examples_use_documented_options(name):
    doc, examples, _ = docs_of(name)
    tasks = yaml.safe_load(examples)
    assert isinstance(tasks, list) and tasks
    used = 0
    for task in tasks:
        assert 'name' in task
        args = task.get(FQCN + name)
        if args is None:
            continue
        used += 1
        unknown = set(args or {}) - set(doc['options'])
        assert not unknown, 'example "%s" uses unknown options %s' % (task['name'], unknown)
        for option, value in (args or {}).items():
            choices = doc['options'][option].get('choices')
            assert not choices or value in choices, \
                'example "%s": %s is not one of %s' % (task['name'], value, choices)
        for option, fields in doc['options'].items():
            if fields.get('required'):
                assert option in args, 'example "%s" lacks required %s' % (task['name'], option)
    assert used, 'no example calls %s' % name


@pytest.mark.parametrize('name', MODULES)
def test_return_entries_are_complete(name):
    _, _, returns = docs_of(name)
    assert returns

    def walk(entries, path):
        for key, entry in entries.items():
            for field in ('description', 'type'):
                assert field in entry, '%s%s lacks %s' % (path, key, field)
            if path == '':
                assert 'returned' in entry, '%s lacks returned' % key
            if entry['type'] == 'list' and 'contains' not in entry:
                assert 'elements' in entry, '%s%s lacks elements' % (path, key)
            walk(entry.get('contains') or {}, path + key + '.')

    walk(returns, '')


def test_readme_playbook_uses_documented_options():
    with open(os.path.join(COLLECTION, 'README.md')) as handle:
        blocks = re.findall(r'```yaml\n(.*?)```', handle.read(), re.S)
    plays = [yaml.safe_load(b) for b in blocks if b.startswith('- name:')]
    assert plays, 'the README has no playbook'
    tasks = [t for play in plays[0] for t in play['tasks']]
    for task in tasks:
        for name in MODULES:
            if FQCN + name in task:
                unknown = set(task[FQCN + name]) - set(docs_of(name)[0]['options'])
                assert not unknown, 'README task "%s" uses unknown options %s' % (task['name'], unknown)
    assert {n for n in MODULES if any(FQCN + n in t for t in tasks)} == set(MODULES), 'a module is missing'


def collection_yaml(path):
    with open(os.path.join(COLLECTION, path)) as handle:
        return yaml.safe_load(handle)


def test_the_action_group_holds_every_module():
    runtime = collection_yaml('meta/runtime.yml')
    assert sorted(runtime['action_groups']['ktoconfig']) == sorted(MODULES)


def test_the_changelog_holds_this_release_and_its_modules():
    version = collection_yaml('galaxy.yml')['version']
    release = collection_yaml('changelogs/changelog.yaml')['releases'][str(version)]
    assert release['release_date'] and release['changes']['release_summary']
    listed = dict((m['name'], m['description']) for m in release['modules'])
    assert listed == dict((name, docs_of(name)[0]['short_description']) for name in MODULES)
    config = collection_yaml('changelogs/config.yaml')
    assert config['changes_file'] == 'changelog.yaml'


def test_the_licence_is_the_projects():
    galaxy = collection_yaml('galaxy.yml')
    with open(os.path.join(COLLECTION, galaxy['license_file'])) as handle:
        ours = handle.read()
    with open(os.path.join(COLLECTION, '..', '..', '..', '..', '..', 'LICENSE')) as handle:
        assert ours == handle.read()
    assert 'Apache License' in ours and 'Version 2.0' in ours
