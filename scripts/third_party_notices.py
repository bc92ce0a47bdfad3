#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES from the license texts of what the launcher image and the packers
are built from: Zstandard's own LICENSE (Debian's libzstd source in out/deps) and the copyright
files of Debian's installed packages (zlib, xxHash, the mingw-w64 runtime).

  third_party_notices.py ZSTD_SOURCE_DIR OUTPUT
"""
import sys
import textwrap

DOC = '/usr/share/doc/%s/copyright'


def paragraphs(path):
    """The paragraphs of a machine-readable Debian copyright file, as dicts of field -> text."""
    result = []
    for block in open(path, encoding='utf-8').read().split('\n\n'):
        fields, name = {}, None
        for line in block.split('\n'):
            if not line.strip():
                continue
            if line[0] in ' \t' and name:
                fields[name] += '\n' + line
            else:
                name, _, value = line.partition(':')
                fields[name] = value.strip()
        if fields:
            result.append(fields)
    return result


def text_of(value):
    """A field's continuation lines as plain text: the leading blank gone, " ." an empty line."""
    first, _, rest = value.partition('\n')
    lines = [first] if first else []
    for line in rest.split('\n'):
        line = line[1:] if line[:1] in ' \t' else line
        lines.append('' if line.strip() == '.' else line)
    return '\n'.join(lines).strip('\n')


def licenses(path, wanted_files):
    """The Files paragraphs of `path` whose first pattern is in `wanted_files`, each with its
    copyright and the text of its license (its own, or the stand-alone License paragraph)."""
    found = paragraphs(path)
    texts = {}
    for p in found:
        if 'Files' not in p and 'License' in p:
            name, _, body = p['License'].partition('\n')
            texts[name.strip()] = text_of('\n' + body)
    out = []
    for p in found:
        files = p.get('Files', '').split()
        if not files or files[0] not in wanted_files:
            continue
        name, _, body = p['License'].partition('\n')
        body = text_of('\n' + body) if body else texts.get(name.strip(), '')
        out.append('%s\nCopyright: %s\nLicense: %s\n\n%s\n' % (
            textwrap.fill('Files: ' + ' '.join(files), 78, subsequent_indent='       ', break_on_hyphens=False), '\n           '.join(line.strip() for line in p.get('Copyright', '').split('\n') if line.strip()), name.strip(), body))
    return '\n'.join(out)


def section(title, parts, source, body):
    rule = '=' * 78
    return '%s\n%s\n%s\nIn: %s\nText from: %s\n\n%s\n' % (rule, title, rule, parts, source, body.strip('\n'))


def main():
    zstd_dir, output = sys.argv[1], sys.argv[2]
    image = 'every launcher (zepril-launcher-image.exe) and both packers'
    windows = 'every launcher (zepril-launcher-image.exe) and zepril-pack.exe'
    sections = [
        section('Zstandard (decoder in every launcher, encoder in the packers), under its BSD license',
                image, 'LICENSE of Debian\'s libzstd source package',
                open(zstd_dir + '/LICENSE', encoding='utf-8').read()),
        section('zlib (CRC-32)', image, DOC % 'libz-mingw-w64-dev' + ' (the same text: ' + DOC % 'zlib1g' + ')',
                licenses(DOC % 'libz-mingw-w64-dev', {'*'})),
        section('The mingw-w64 runtime (start-up code and C runtime support linked into Windows programs)',
                windows, DOC % 'mingw-w64-x86-64-dev',
                licenses(DOC % 'mingw-w64-x86-64-dev', {'*', 'mingw-w64-crt/crt/*', 'mingw-w64-crt/gdtoa/*',
                                                         'mingw-w64-crt/gdtoa/qnan.c', 'mingw-w64-crt/math/s_erf.c',
                                                         'mingw-w64-crt/misc/basename.c',
                                                         'mingw-w64-crt/stdio/strtok_r.c'})),
        section('winpthreads (threads of the Windows packer)', 'zepril-pack.exe only', DOC % 'mingw-w64-x86-64-dev',
                licenses(DOC % 'mingw-w64-x86-64-dev', {'mingw-w64-libraries/winpthreads/*',
                                                         'mingw-w64-libraries/winpthreads/include/pthread.h'})),
        section('xxHash (the payload digest)', 'both packers only (header-only)', DOC % 'libxxhash-dev',
                licenses(DOC % 'libxxhash-dev', {'*'})),
        section('The GCC runtime libraries (libgcc, libstdc++)', 'both packers, and libgcc in every launcher',
                DOC % 'gcc-12-base',
                'These are under the GPL version 3 with the GCC Runtime Library Exception, version 3.1,\n'
                'which permits distributing programs compiled with GCC and linked with them under any\n'
                'terms: no notice is required. Their license texts are in ' + DOC % 'gcc-12-base' + '.'),
    ]
    head = ('Third-party software in the Zepril onefile launcher release\n\n'
            'The Zepril code itself is under the MIT license (LICENSE). The programs of the release are\n'
            'built from the software below, under the licenses below. A launcher written by zepril-pack is\n'
            'the launcher image with an application attached: whoever ships a launcher ships the parts\n'
            'marked "every launcher", whose licenses ask that their notices go with the binary (in its\n'
            'documentation or other materials): ship this file (or at least those sections) and LICENSE\n'
            'with it.\n\n')
    with open(output, 'w', encoding='utf-8') as f:
        f.write(head + '\n'.join(sections))


main()
