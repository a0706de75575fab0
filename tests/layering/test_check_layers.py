#!/usr/bin/python3
"""The layering check on small trees written for each case: a clean tree
passes, and each kind of forbidden arrow fails with its file, line and arrow."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

# A tree that keeps every rule: each folder includes only what it may.
CLEAN = {
    "wire/Packet.h": "#pragma once\n#include <string>\n#include <vector>\n",
    "wire/Packet.cpp": '#include "wire/Packet.h"\n',
    "toolkit/Value.h": '#pragma once\n#include "wire/Packet.h"\n#include <string>\n#include <vector>\n',
    "toolkit/Value.cpp": '#include "toolkit/Value.h"\n#include <cmath>\n',
    "standin/Recording.h": '#pragma once\n#include "toolkit/Value.h"\n',
    "protocol/Codec.h": '#pragma once\n#include "wire/Packet.h"\n#include <cstdint>\n',
    "protocol/Socket.cpp": "#include <sys/socket.h>\n#include <netinet/in.h>\n",
    "host/Settings.h": '#pragma once\n#include "toolkit/Value.h"\n',
    "host/Query.cpp": '#include "host/Settings.h"\n#include <sqlite3.h>\n',
    "host/RemoteServer.cpp": '#include "protocol/Codec.h"\n#include <sys/socket.h>\n',
    "screen/Form.h": '#pragma once\n#include "host/Settings.h"\n',
    "screen/Form.cpp": '#include "screen/Form.h"\n#include "toolkit/Value.h"\n',
    "module/Entry.cpp": '#include "screen/Form.h"\n',
    "shell/Window.cpp": '#include "host/Settings.h"\n#include <QWidget>\n',
    "driver/Main.cpp": '#include "host/Settings.h"\n#include "standin/Recording.h"\n',
    "server/Store.cpp": '#include "protocol/Codec.h"\n#include <sqlite3.h>\n',
    "tests/AnyTest.cpp": '#include "screen/Form.h"\n#include "server/Store.cpp"\n#include <QWidget>\n',
}

# The targets of the clean tree: name, kind, folder, links, interface links, sources.
CLEAN_LINKS = [
    ("wire", "STATIC_LIBRARY", "wire", "", "", "Packet.cpp"),
    ("toolkit", "SHARED_LIBRARY", "toolkit", "wire", "wire", "Value.cpp"),
    ("standin", "INTERFACE_LIBRARY", "standin", "", "toolkit", ""),
    ("protocol", "STATIC_LIBRARY", "protocol", "wire", "wire", "Socket.cpp"),
    ("host", "SHARED_LIBRARY", "host", "toolkit;SQLite::SQLite3;protocol", "toolkit",
     "Query.cpp;RemoteServer.cpp"),
    ("screen", "STATIC_LIBRARY", "screen", "host", "host", "Form.cpp"),
    ("kvb", "SHARED_LIBRARY", "module", "screen", "", "Entry.cpp"),
    ("shellui", "STATIC_LIBRARY", "shell", "host;Qt6::Widgets", "host;Qt6::Widgets", "Window.cpp"),
    ("tests_any", "EXECUTABLE", "tests", "screen;Qt6::Widgets", "", "AnyTest.cpp"),
]


class LayeringCheck(unittest.TestCase):
    def run_check(self, files, links=CLEAN_LINKS, cmake=None):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            for path, text in (cmake or {}).items():
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            graph = os.path.join(root, "link-graph.tsv")
            with open(graph, "w") as f:
                for row in links:
                    f.write("\t".join(row) + "\n")
            result = subprocess.run([sys.executable, CHECK, "--root", root, "--links", graph],
                                    capture_output=True, text=True, timeout=60)
            return result.returncode, result.stdout

    def with_file(self, path, text):
        files = dict(CLEAN)
        files[path] = text
        return files

    def test_a_tree_that_keeps_the_rules_passes(self):
        rc, out = self.run_check(CLEAN)
        self.assertEqual(rc, 0, out)
        self.assertIn("every arrow allowed", out)

    def test_an_include_against_the_arrows_names_file_line_and_arrow(self):
        rc, out = self.run_check(self.with_file(
            "toolkit/Grid.h", '#pragma once\n#include <vector>\n#include "host/Settings.h"\n'))
        self.assertEqual(rc, 1, out)
        self.assertIn('toolkit/Grid.h:3: forbidden arrow toolkit -> host (#include "host/Settings.h")', out)

    def test_the_screen_reaching_the_front_end_or_the_wire_fails(self):
        rc, out = self.run_check(self.with_file(
            "screen/Bad.cpp", '#include "shell/Window.cpp"\n#include "protocol/Codec.h"\n'))
        self.assertEqual(rc, 1, out)
        self.assertIn("screen/Bad.cpp:1: forbidden arrow screen -> shell", out)
        self.assertIn("screen/Bad.cpp:2: forbidden arrow screen -> protocol", out)

    def test_the_screen_never_sees_sqlite_also_through_a_host_header(self):
        files = self.with_file("host/Db.h", "#pragma once\n#include <string>\n#include <sqlite3.h>\n")
        files["screen/Data.cpp"] = '#include "screen/Form.h"\n#include "host/Db.h"\n'
        rc, out = self.run_check(files)
        self.assertEqual(rc, 1, out)
        self.assertIn("screen/Data.cpp:2: forbidden arrow screen -> SQLite through host/Db.h:3 -> <sqlite3.h>", out)

    def test_the_screen_never_includes_qt_or_socket_headers(self):
        rc, out = self.run_check(self.with_file("screen/View.cpp", "#include <QLabel>\n#include <arpa/inet.h>\n"))
        self.assertEqual(rc, 1, out)
        self.assertIn("screen/View.cpp:1: forbidden arrow screen -> Qt (#include <QLabel>)", out)
        self.assertIn("screen/View.cpp:2: forbidden arrow screen -> sockets (#include <arpa/inet.h>)", out)

    def test_the_wire_contract_and_its_users_below_the_client_stay_off_the_toolkit(self):
        cases = [
            ("wire/Methods.h", '#pragma once\n#include "toolkit/Value.h"\n',
             'wire/Methods.h:2: forbidden arrow wire -> toolkit (#include "toolkit/Value.h")'),
            ("protocol/Frame.cpp", '#include "protocol/Codec.h"\n#include "toolkit/Value.h"\n',
             'protocol/Frame.cpp:2: forbidden arrow protocol -> toolkit (#include "toolkit/Value.h")'),
            ("server/Reply.cpp", '#include "standin/Recording.h"\n',
             'server/Reply.cpp:1: forbidden arrow server -> standin (#include "standin/Recording.h")'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                rc, out = self.run_check(self.with_file(path, text))
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)

    def test_the_toolkit_includes_only_the_standard_library(self):
        rc, out = self.run_check(self.with_file("toolkit/Clock.cpp", "#include <chrono>\n#include <unistd.h>\n"))
        self.assertEqual(rc, 1, out)
        self.assertIn("toolkit/Clock.cpp:2: forbidden arrow toolkit -> <unistd.h>", out)
        self.assertNotIn("Clock.cpp:1:", out)

    def test_the_wire_is_the_client_transports_alone_in_the_host(self):
        rc, out = self.run_check(self.with_file("host/Settings.cpp", '#include "protocol/Codec.h"\n'))
        self.assertEqual(rc, 1, out)
        self.assertIn("host/Settings.cpp:1: forbidden arrow host -> protocol", out)
        self.assertIn("only host/RemoteServer.cpp, host/RemoteServer.h may include protocol", out)

    def test_the_driver_links_the_protocol_for_the_socket_client_but_includes_none_of_it(self):
        rc, out = self.run_check(self.with_file("driver/Call.cpp", '#include "protocol/Codec.h"\n'))
        self.assertEqual(rc, 1, out)
        self.assertIn("driver/Call.cpp:1: forbidden arrow driver -> protocol", out)
        self.assertIn("driver links protocol only for host/RemoteServer.h; it includes none of it", out)

    def test_a_link_against_the_arrows_names_the_cmake_line(self):
        links = [row if row[0] != "toolkit" else ("toolkit", "SHARED_LIBRARY", "toolkit", "host", "", "Value.cpp")
                 for row in CLEAN_LINKS]
        cmake = {"toolkit/CMakeLists.txt": "add_library(toolkit SHARED Value.cpp)\n"
                                           "target_link_libraries(toolkit PRIVATE\n  host)\n"}
        rc, out = self.run_check(CLEAN, links, cmake)
        self.assertEqual(rc, 1, out)
        self.assertIn("toolkit/CMakeLists.txt:3: forbidden arrow toolkit -> host (target toolkit links host)", out)

    def test_the_screen_never_links_qt(self):
        links = [row if row[0] != "screen" else ("screen", "STATIC_LIBRARY", "screen", "host;Qt6::Gui", "host",
                                                 "Form.cpp") for row in CLEAN_LINKS]
        rc, out = self.run_check(CLEAN, links)
        self.assertEqual(rc, 1, out)
        self.assertIn("forbidden arrow screen -> Qt (target screen links Qt6::Gui)", out)

    def test_an_included_folder_is_a_linked_library(self):
        links = [row if row[0] != "screen" else ("screen", "STATIC_LIBRARY", "screen", "", "", "Form.cpp")
                 for row in CLEAN_LINKS]
        rc, out = self.run_check(CLEAN, links)
        self.assertEqual(rc, 1, out)
        self.assertIn('screen/Form.h:2: screen -> host without a link: target screen includes "host/Settings.h"', out)

    def test_a_folder_without_a_place_in_the_table_fails(self):
        rc, out = self.run_check(self.with_file("extras/Extra.cpp", '#include "toolkit/Value.h"\n'))
        self.assertEqual(rc, 1, out)
        self.assertIn("extras/: a folder of code without a place in the layer table", out)

    def test_an_arrow_back_up_in_the_table_is_named(self):
        sys.path.insert(0, os.path.dirname(CHECK))
        try:
            check = __import__("check-layers")
        finally:
            sys.path.pop(0)
        self.assertIsNone(check.table_cycle(check.USES))
        uses = {"wire": set(), "server": {"wire", "report"}, "report": {"server"}, "programs": {"server"}}
        self.assertEqual(check.table_cycle(uses), ["server", "report", "server"])

    def test_a_program_may_join_libraries_a_library_may_not_include_a_program(self):
        files = dict(CLEAN)
        files["programs/server/main.cpp"] = '#include "server/Store.cpp"\n#include "host/Settings.h"\n'
        rc, out = self.run_check(files)
        self.assertEqual(rc, 0, out)
        files["server/Main.cpp"] = '#include "programs/server/main.cpp"\n'
        rc, out = self.run_check(files)
        self.assertEqual(rc, 1, out)
        self.assertIn("server/Main.cpp:1: forbidden arrow server -> programs", out)


if __name__ == "__main__":
    unittest.main()
