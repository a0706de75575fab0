#!/usr/bin/python3
"""The layering check: reads every #include of the project's own folders and
the links of the CMake targets, and fails on an arrow the architecture
forbids, naming the file, the line and the arrow.

    check-layers.py --root SOURCE_DIR --links BUILD_DIR/link-graph.tsv

The link graph is the file cmake/LinkGraph.cmake writes at configure time.
Without --links only the includes are checked. Exit status: 0 clean, 1 when
an arrow is forbidden, 2 on a usage error.

The rules are the table below; docs/ARCHITECTURE.md draws the same layers.
"""

import argparse
import os
import re
import sys

# --- The rule table --------------------------------------------------------

# What each folder may include and link, besides itself and the system:
#   toolkit <- host <- screen <- module <- shell / driver <- programs
# over the wire contract (values, packets, the server object's interface,
# the method table), which every folder may use and which uses nothing; the
# protocol is used by the host's client transport and by the server; the
# recording stand-in of the server object (standin) by the driver. The front
# ends reach the screen only through the module they load.
USES = {
    "wire": set(),
    "toolkit": {"wire"},
    "standin": {"toolkit", "wire"},
    "protocol": {"wire"},
    "host": {"toolkit", "protocol", "wire"},
    "screen": {"toolkit", "host", "wire"},
    "module": {"toolkit", "host", "screen", "wire"},
    "server": {"protocol", "wire"},
    # The report reads the server's store (its schema version) and nothing else.
    "report": {"server", "wire"},
    "driver": {"toolkit", "standin", "host", "module", "wire", "protocol"},
    "shell": {"toolkit", "host", "module", "wire"},
    # Each program's main puts the libraries it joins together (the server's
    # serves the report on its operator's port); nothing includes a program.
    "programs": {"wire", "toolkit", "standin", "protocol", "host", "module", "server", "report", "driver", "shell"},
}

# Folders the rules do not bind: tests and benchmarks may include and link
# anything.
FREE = {"tests", "bench"}

# Arrows allowed from some files of a folder only: (from, to) -> the files.
ONLY_FROM = {
    # The socket client of the server object is the host's one user of the wire.
    ("host", "protocol"): {"host/RemoteServer.h", "host/RemoteServer.cpp"},
}

# Arrows a folder may link but never include: the driver makes the host's
# socket client, whose header declares its members with the protocol's types.
LINK_ONLY = {
    ("driver", "protocol"): "host/RemoteServer.h",
}

# Known exceptions: arrows that exist though the layers forbid them, each
# with its reason. They pass the check; the check names them when run with
# --verbose. None today.
EXCEPTIONS = {}

# System headers a folder never sees, also through a project header it
# includes: name -> pattern of the header's name.
BANNED = {
    "Qt": re.compile(r"^(Q[A-Za-z]*|Qt[A-Za-z]*/.*|q[a-z_]*\.h)$"),
    "SQLite": re.compile(r"^sqlite3(ext)?\.h$"),
    "libpq": re.compile(r"^(libpq-fe\.h|libpq/.*|postgresql/.*|pg_config.*\.h)$"),
    "OpenSSL": re.compile(r"^openssl/.*$"),
    "sockets": re.compile(r"^(sys/socket\.h|sys/un\.h|netinet/.*|arpa/.*|netdb\.h)$"),
}
NEVER_SEES = {
    "screen": ["Qt", "SQLite", "libpq", "OpenSSL", "sockets"],
    "module": ["Qt", "SQLite", "libpq", "OpenSSL", "sockets"],
}
# Project folders a folder never sees, also through the headers it includes:
# the screen talks to the server through the interface of the wire contract
# only, never the protocol.
NEVER_SEES_FOLDERS = {
    "screen": {"protocol"},
    "module": {"protocol"},
}

# Libraries a folder's targets never link: name -> pattern of the link item.
BANNED_LINKS = {
    "Qt": re.compile(r"^Qt\d*::"),
    "SQLite": re.compile(r"^(SQLite::|sqlite3$)"),
    "libpq": re.compile(r"^(PostgreSQL::|pq$)"),
    "OpenSSL": re.compile(r"^(OpenSSL::|ssl$|crypto$)"),
}
NEVER_LINKS = {
    "wire": ["Qt", "SQLite", "libpq", "OpenSSL"],
    "toolkit": ["Qt", "SQLite", "libpq", "OpenSSL"],
    "standin": ["Qt", "SQLite", "libpq", "OpenSSL"],
    "screen": ["Qt", "SQLite", "libpq", "OpenSSL"],
    "module": ["Qt", "SQLite", "libpq", "OpenSSL"],
}

# Folders whose system includes are the C++ standard library only.
STANDARD_ONLY = {"wire", "toolkit"}

STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare
complex concepts condition_variable coroutine deque exception execution expected
filesystem format forward_list fstream functional future initializer_list iomanip
ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map
unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp
csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# --- Reading the tree --------------------------------------------------------


class Include:
    def __init__(self, line, name, angled, target):
        self.line = line        # 1-based line number
        self.name = name        # as written
        self.angled = angled
        self.target = target    # the project file it resolves to (relative), or None


def layer_of(path):
    return path.split("/", 1)[0]


def is_build_dir(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def project_files(root):
    """Every C++ file under the root's folders, relative, with '/' separators."""
    files = []
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(full) or is_build_dir(full):
            continue
        for dirpath, dirnames, filenames in os.walk(full):
            dirnames[:] = sorted(d for d in dirnames
                                 if not d.startswith(".") and not is_build_dir(os.path.join(dirpath, d)))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    return files


def read_includes(root, path):
    includes = []
    here = os.path.dirname(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            angled, name = m.group(1) == "<", m.group(2)
            target = None
            candidates = [os.path.join(here, name), name] if not angled else [name]
            for candidate in candidates:
                candidate = os.path.normpath(candidate).replace(os.sep, "/")
                if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
                    target = candidate
                    break
            includes.append(Include(number, name, angled, target))
    return includes


# --- The checks --------------------------------------------------------------


def allowed(source_layer, target_layer, path):
    """None when the arrow is allowed, else why not."""
    if target_layer == source_layer or source_layer in FREE:
        return None
    if (source_layer, target_layer) in EXCEPTIONS:
        return None
    if (source_layer, target_layer) in LINK_ONLY:
        if path is None:
            return None
        return (f"{source_layer} links {target_layer} only for {LINK_ONLY[(source_layer, target_layer)]}; "
                f"it includes none of it")
    if target_layer in USES.get(source_layer, ()):
        files = ONLY_FROM.get((source_layer, target_layer))
        if files is None or path in files:
            return None
        return f"only {', '.join(sorted(files))} may include {target_layer}"
    return f"{source_layer} uses only {', '.join(sorted(USES[source_layer])) or 'itself'}"


def banned_kind(layer, header):
    for kind in NEVER_SEES.get(layer, ()):
        if BANNED[kind].match(header):
            return kind
    return None


def check_includes(root, files, graph):
    problems = []
    for path in files:
        layer = layer_of(path)
        if layer in FREE or layer not in USES:
            continue  # free, or reported as a folder without a place
        for inc in graph[path]:
            where = f"{path}:{inc.line}"
            shown = f'<{inc.name}>' if inc.angled else f'"{inc.name}"'
            if inc.target is not None:
                to = layer_of(inc.target)
                if to not in USES and to not in FREE:
                    continue  # reported as a folder without a place
                why = allowed(layer, to, path)
                if why:
                    problems.append(f"{where}: forbidden arrow {layer} -> {to} (#include {shown}): {why}")
                continue
            if layer in STANDARD_ONLY and inc.name not in STANDARD_HEADERS:
                problems.append(f"{where}: forbidden arrow {layer} -> {shown}: "
                                f"{layer} includes only itself and the C++ standard library")
            kind = banned_kind(layer, inc.name)
            if kind:
                problems.append(f"{where}: forbidden arrow {layer} -> {kind} (#include {shown}): "
                                f"{layer} never sees {kind}")
        # What the folder sees through the project headers it includes.
        if layer in NEVER_SEES or layer in NEVER_SEES_FOLDERS:
            for inc in graph[path]:
                if inc.target is None or layer_of(inc.target) == layer:
                    continue
                found = seen_through(graph, inc.target, layer)
                if found:
                    kind, chain = found
                    problems.append(f"{path}:{inc.line}: forbidden arrow {layer} -> {kind} "
                                    f"through {' -> '.join(chain)}: {layer} never sees {kind}")
    return problems


def seen_through(graph, start, layer):
    """The first banned system header reached from `start`: (kind, chain)."""
    stack = [(start, [start])]
    visited = set()
    while stack:
        path, chain = stack.pop()
        if path in visited or path not in graph:
            continue
        visited.add(path)
        for inc in graph[path]:
            if inc.target is None:
                kind = banned_kind(layer, inc.name)
                if kind:
                    return kind, chain[:-1] + [f"{path}:{inc.line}", f"<{inc.name}>"]
            elif layer_of(inc.target) in NEVER_SEES_FOLDERS.get(layer, ()):
                return layer_of(inc.target), chain[:-1] + [f"{path}:{inc.line}", inc.target]
            else:
                stack.append((inc.target, chain + [inc.target]))
    return None


def table_cycle(uses):
    """A cycle of the rule table (an arrow that runs back up), as a list of
    folders from one back to itself, or None when the layers are a stack."""
    state = {}

    def visit(layer, path):
        state[layer] = "open"
        for to in sorted(uses.get(layer, ())):
            if state.get(to) == "open":
                return path[path.index(to):] + [to] if to in path else [layer, to]
            if to not in state:
                found = visit(to, path + [to])
                if found:
                    return found
        state[layer] = "done"
        return None

    for layer in sorted(uses):
        if layer not in state:
            found = visit(layer, [layer])
            if found:
                return found
    return None


def check_table():
    cycle = table_cycle(USES)
    if cycle:
        return [f"scripts/check-layers.py: the rule table runs back up: {' -> '.join(cycle)}"]
    return []


def check_folders(files):
    problems = []
    for layer in sorted({layer_of(p) for p in files if "/" in p}):
        if layer not in USES and layer not in FREE:
            problems.append(f"{layer}/: a folder of code without a place in the layer table "
                            f"(scripts/check-layers.py)")
    return problems


def read_link_graph(path):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for text in f:
            columns = text.rstrip("\n").split("\t")
            if len(columns) < 6:
                continue
            name, kind, folder, links, interface, sources = columns[:6]
            targets[name] = {
                "kind": kind,
                "folder": folder,
                "links": [strip_genex(x) for x in links.split(";") if x],
                "interface": [strip_genex(x) for x in interface.split(";") if x],
                "sources": [s for s in sources.split(";") if s],
            }
    return targets


def strip_genex(item):
    m = re.fullmatch(r"\$<LINK_ONLY:(.*)>", item)
    return m.group(1) if m else item


def link_closure(targets, name):
    """Every target and library `name` links, directly or through its links."""
    seen = []
    stack = list(targets[name]["links"]) + list(targets[name]["interface"])
    while stack:
        item = stack.pop()
        if item in seen:
            continue
        seen.append(item)
        if item in targets:
            stack.extend(targets[item]["interface"])
    return seen


def cmake_line(root, folder, target, item):
    """file:line of the CMake call that links `item` to `target`, as near as it can be found."""
    directory = os.path.join(root, folder)
    found_target = None
    for name in ["CMakeLists.txt"] + sorted(n for n in os.listdir(directory) if n.endswith(".cmake")):
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        inside = False
        for number, text in enumerate(lines, 1):
            if re.match(rf"\s*(target_link_libraries|apurfat_add_test)\(\s*{re.escape(target)}\b", text):
                inside = True
                found_target = found_target or f"{folder}/{name}:{number}"
            if inside and re.search(rf"(^|[\s(;]){re.escape(item)}($|[\s);])", text):
                return f"{folder}/{name}:{number}"
            if inside and ")" in text:
                inside = False
    return found_target or f"{folder}/CMakeLists.txt"


def check_links(root, targets, graph):
    problems = []
    for name, target in sorted(targets.items()):
        layer = layer_of(target["folder"]) if target["folder"] else ""
        if layer in FREE or layer not in USES:
            continue
        for item in target["links"] + target["interface"]:
            if item in targets:
                to = layer_of(targets[item]["folder"])
                if to in USES and to != layer and allowed(layer, to, None) and (layer, to) not in ONLY_FROM:
                    problems.append(f"{cmake_line(root, target['folder'], name, item)}: forbidden arrow "
                                    f"{layer} -> {to} (target {name} links {item}): "
                                    f"{layer} uses only {', '.join(sorted(USES[layer])) or 'itself'}")
                continue
            for kind in NEVER_LINKS.get(layer, ()):
                if BANNED_LINKS[kind].match(item):
                    problems.append(f"{cmake_line(root, target['folder'], name, item)}: forbidden arrow "
                                    f"{layer} -> {kind} (target {name} links {item}): {layer} never uses {kind}")
        # A folder it includes is a library it links.
        closure = link_closure(targets, name)
        linked_layers = {layer_of(targets[t]["folder"]) for t in closure if t in targets}
        for path in target_files(root, target, graph):
            for inc in graph.get(path, ()):
                if inc.target is None:
                    continue
                to = layer_of(inc.target)
                if to == layer or to not in USES or to in linked_layers:
                    continue
                if to not in USES[layer] and (layer, to) not in EXCEPTIONS:
                    continue  # a forbidden arrow, reported as such
                if (layer, to) in EXCEPTIONS:
                    continue
                problems.append(f"{path}:{inc.line}: {layer} -> {to} without a link: target {name} "
                                f"includes \"{inc.name}\" but links no {to} target")
    return problems


def target_files(root, target, graph):
    """The target's sources and the headers of its own folder."""
    folder = target["folder"]
    files = set()
    for source in target["sources"]:
        if source.startswith("$<"):
            continue
        full = source if os.path.isabs(source) else os.path.join(root, folder, source)
        rel = os.path.relpath(os.path.normpath(full), root).replace(os.sep, "/")
        if layer_of(rel) == layer_of(folder):
            files.add(rel)
    for path in graph:
        if os.path.dirname(path) == folder and path.endswith((".h", ".hpp")):
            files.add(path)
    return sorted(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the source root")
    parser.add_argument("--links", help="the link graph written at configure time")
    parser.add_argument("--verbose", action="store_true", help="also list the known exceptions")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    files = project_files(root)
    graph = {path: read_includes(root, path) for path in files}

    problems = check_table() + check_folders(files) + check_includes(root, files, graph)
    if args.links:
        if not os.path.isfile(args.links):
            print(f"check-layers: no link graph at {args.links}", file=sys.stderr)
            return 2
        problems += check_links(root, read_link_graph(args.links), graph)

    if args.verbose:
        for (source, target), why in sorted(EXCEPTIONS.items()):
            print(f"known exception {source} -> {target}: {why}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} forbidden arrow(s); the layers are in scripts/check-layers.py "
              f"and docs/ARCHITECTURE.md", file=sys.stderr)
        return 1
    print(f"check-layers: {len(files)} files, every arrow allowed, none runs back up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
