#!/usr/bin/env python3
"""Part of `make check-headers`: fails when two sources of one target define the same file-local
name (a static function or variable, a name in an anonymous namespace, a constant at namespace scope)
or the same class at namespace scope. In a unity batch those sources become one, and such a pair
breaks the build as soon as the batches put them together; a name that says what it is avoids it.
Reads the list of each target's sources that the build wrote (`target<TAB>source` a line), asks
universal-ctags for each source's definitions, and prints every name defined in more than one of a
target's sources. Same aliases of the same type (`using K = X;` twice) are allowed, as C++ allows them."""
import collections
import json
import re
import subprocess
import sys

KINDS = {'function', 'variable', 'class', 'struct', 'enum', 'typedef', 'union', 'enumerator', 'macro',
         'prototype'}
# GoogleTest's macros read as functions to ctags; PrintTo overloads are found by argument type.
IGNORED = {'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST', 'INSTANTIATE_TEST_SUITE_P', 'PrintTo'}
MAX_SOURCES = 20000


def file_local_names(ctags, paths):
    """{source: {name: the line that defines it}} for the given sources, from one run of ctags."""
    run = subprocess.run([ctags, '--output-format=json', '--fields=+KZsSE', '--extras=+F', '--kinds-c++=+p',
                          '-o', '-', *paths], capture_output=True, text=True, timeout=600, check=False)
    if run.returncode != 0:
        raise RuntimeError(f'ctags failed: {run.stderr.strip()}')
    found = collections.defaultdict(dict)
    for line in run.stdout.splitlines()[:2000000]:
        try:
            tag = json.loads(line)
        except ValueError:
            continue
        names = found[tag.get('path')]
        kind, name, scope = tag.get('kind'), tag.get('name', ''), tag.get('scope') or ''
        if kind not in KINDS or name.startswith('__anon') or name in IGNORED:
            continue
        parts = scope.split('::') if scope else []
        prefix = '::'.join(p for p in parts if not p.startswith('__anon'))
        qualified = (prefix + '::' if prefix else '') + name
        pattern = tag.get('pattern', '')
        if kind == 'macro':
            names['#' + name] = pattern
        elif parts and parts[-1].startswith('__anon') and tag.get('scopeKind') == 'namespace':
            names[qualified] = pattern
        elif kind == 'enumerator' and len(parts) >= 2 and parts[-2].startswith('__anon'):
            enclosing = '::'.join(p for p in parts[:-1] if not p.startswith('__anon'))
            names[(enclosing + '::' if enclosing else '') + name] = pattern
        elif tag.get('scopeKind') in (None, 'namespace') and kind in ('class', 'struct', 'union', 'enum') \
                and not name.endswith('_Test'):
            names[qualified] = pattern
        elif tag.get('file') and not parts and kind in ('function', 'variable', 'prototype'):
            names[qualified] = pattern
        elif kind == 'variable' and tag.get('scopeKind') in (None, 'namespace') \
                and re.search(r'\b(const|constexpr)\b', pattern):
            names[qualified] = pattern
        elif kind == 'typedef' and tag.get('scopeKind') in (None, 'namespace'):
            names[qualified] = pattern
    return found


def main():
    if len(sys.argv) != 3:
        print('usage: unity-names.py <universal-ctags> <target-sources list>', file=sys.stderr)
        return 2
    ctags = sys.argv[1]
    targets = collections.defaultdict(list)
    with open(sys.argv[2], encoding='utf-8') as listing:
        for count, line in enumerate(listing):
            if count >= MAX_SOURCES:
                print('unity-names: too many sources listed', file=sys.stderr)
                return 2
            target, _, source = line.rstrip('\n').partition('\t')
            if source.endswith(('.cpp', '.c')):
                targets[target].append(source)
    clashes = 0
    for target, sources in sorted(targets.items()):
        where = collections.defaultdict(list)
        found = file_local_names(ctags, sources)
        for source in sources:
            for name, pattern in found.get(source, {}).items():
                where[name].append((source, pattern))
        for name, places in sorted(where.items()):
            if len(places) < 2:
                continue
            # The same alias written alike in each source is one declaration to the compiler.
            if all(p.startswith('/^using ') for _, p in places) and len({p for _, p in places}) == 1:
                continue
            clashes += 1
            print(f'{target}: "{name.lstrip("#")}" is defined in ' + ', '.join(s for s, _ in places))
    if clashes:
        print(f'unity-names: {clashes} file-local names are defined in more than one source of a target; '
              'give each a name that says what it is', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
