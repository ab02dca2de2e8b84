"""What the shipped cleaner.exe declares about itself: a 32-bit GUI program that
Windows XP SP3 to 11 load, hardened, with its manifest (long-path aware) and
version, importing only known system functions, and built without a time stamp or
a build folder in it.

Run through CTest, which sets CLEANER_EXE, CLEANER_VERSION and CLEANER_BUILD_DIRS."""

import os
import struct
import unittest
import xml.etree.ElementTree as ET

from peimage import (DIR_BASERELOC, DIR_DEBUG, DIR_DELAY_IMPORT, RT_MANIFEST, RT_VERSION,
                     PEImage, parse_version_info)

EXE = os.environ.get("CLEANER_EXE", "")
VERSION = os.environ.get("CLEANER_VERSION", "")
BUILD_DIRS = [d for d in os.environ.get("CLEANER_BUILD_DIRS", "").split(";") if d]

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_32BIT_MACHINE = 0x0100
IMAGE_FILE_DLL = 0x2000
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000

# Windows XP is 5.1: a higher subsystem or OS version in the header and XP's
# loader refuses the program.
XP = (5, 1)

# user32 is not among them: the error box loads it, and so only a failing run pays
# for it. Every function the program may import, each present in the named DLL of Windows
# XP SP3. Before adding one, make sure XP has it (RegDeleteTree, GetTickCount64 and
# the like came with Vista). Besides the program's own calls, these are what the
# compiler's static run-time library calls.
ALLOWED_IMPORTS = {
    "advapi32.dll": {
        # the wide forms: paths are converted as the 8-bit calls would, and names
        # and values come back exactly as the registry holds them
        "RegCloseKey", "RegEnumKeyExW", "RegOpenKeyExW", "RegQueryInfoKeyW",
        "RegQueryValueExW",
        # the backup reads every value of a key before it deletes the key
        "RegEnumValueW",
        # a failure that no box can show goes to the Application event log
        "RegisterEventSourceA", "ReportEventA", "DeregisterEventSource",
        # the log's first line names the user, the SID and whether it is elevated
        "OpenProcessToken", "GetTokenInformation", "LookupAccountSidW",
        "ConvertSidToStringSidW",
    },
    # a key is deleted through a handle opened on it, so that a link goes as a link;
    # the log tells the registry's refusals by their error numbers, and the preview
    # compares names as the registry does
    # the backup writes each key's name as the registry stores it
    "ntdll.dll": {"NtDeleteKey", "RtlNtStatusToDosError", "RtlUpcaseUnicodeChar", "NtQueryKey"},
    "kernel32.dll": {
        # the program's own; paths in UTF-16, long ones through their full or short form
        "GetModuleFileNameW", "GetModuleHandleA", "GetModuleHandleExA",
        "GetPrivateProfileStringW", "GetCurrentDirectoryW", "CreateFileW", "ReadFile",
        "GetFullPathNameW", "GetShortPathNameW",
        "CloseHandle", "GetLastError", "SetLastError", "ExitProcess",
        # the run's log, on request: the command line, the file appended to (never
        # through a link), the local time and the system's messages
        "GetCommandLineW", "GetTempPathW", "GetFileAttributesW", "GetFileInformationByHandle",
        "WriteFile", "FileTimeToLocalFileTime", "FileTimeToSystemTime", "FormatMessageW",
        "LocalFree", "QueryPerformanceFrequency",
        # the backup, on request: its start is read to check that it is a registry
        # file before appending, and it is put on disk when each step ends
        "FlushFileBuffers",
        # libraries from the system folder only (SetDefaultDllDirectories, which XP
        # lacks, is looked up at run time)
        "SetDllDirectoryA", "GetSystemDirectoryW", "LoadLibraryExW",
        # the run-time library's
        "CreateSemaphoreA", "CreateSemaphoreW", "DeleteCriticalSection",
        "EnterCriticalSection", "FreeLibrary", "GetCurrentProcess", "GetCurrentProcessId",
        "GetCurrentThreadId", "GetModuleHandleW", "GetProcAddress", "GetStartupInfoA",
        "GetSystemTimeAsFileTime", "GetTickCount", "InitializeCriticalSection",
        "IsDBCSLeadByteEx", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW",
        "MultiByteToWideChar", "QueryPerformanceCounter", "ReleaseSemaphore",
        "SetUnhandledExceptionFilter", "Sleep", "TlsAlloc", "TlsFree", "TlsGetValue",
        "TlsSetValue", "UnhandledExceptionFilter", "VirtualProtect", "VirtualQuery",
        "WaitForSingleObject", "WideCharToMultiByte", "TerminateProcess",
        # winpthreads', which the run-time library's thread support brings in
        "AddVectoredExceptionHandler", "CreateEventA", "DuplicateHandle", "GetCurrentThread",
        "GetHandleInformation", "GetProcessAffinityMask", "GetThreadContext",
        "GetThreadPriority", "IsDebuggerPresent", "OpenProcess", "OutputDebugStringA",
        "RaiseException", "RemoveVectoredExceptionHandler", "ResetEvent", "ResumeThread",
        "SetEvent", "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority",
        "SuspendThread", "TryEnterCriticalSection", "WaitForMultipleObjects",
    },
    "msvcrt.dll": {
        "__dllonexit", "__getmainargs", "__initenv", "__lconv_init", "__mb_cur_max",
        "__p__acmdln", "__p__commode", "__p__environ", "__p__fmode", "__set_app_type",
        "__setusermatherr", "_amsg_exit", "_cexit", "_close", "_errno", "_fmode",
        "_initterm", "_iob", "_lock", "_onexit", "_read", "_unlock", "abort", "atoi",
        "calloc", "exit", "fprintf", "fputc", "fputs", "free", "fwrite", "localeconv",
        "malloc", "memchr", "memcmp", "memcpy", "memmove", "memset", "realloc", "setlocale",
        "signal", "sprintf", "strchr", "strcmp", "strerror", "strlen", "strncmp",
        "vfprintf", "wcslen", "_beginthreadex", "_endthreadex", "_setjmp3", "_strdup", "_ultoa",
        "longjmp", "printf",
    },
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (EXE and VERSION):
            raise unittest.SkipTest("run through CTest, which sets the environment")
        with open(EXE, "rb") as f:
            cls.data = f.read()
        cls.image = PEImage(cls.data)

    def resources(self, kind):
        return [r for r in self.image.resources() if r.type == kind]

    def test_is_a_32_bit_x86_executable(self):
        image = self.image
        self.assertEqual(image.machine, IMAGE_FILE_MACHINE_I386)
        self.assertEqual(image.magic, 0x10B)
        self.assertTrue(image.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE)
        self.assertTrue(image.characteristics & IMAGE_FILE_32BIT_MACHINE)
        self.assertFalse(image.characteristics & IMAGE_FILE_DLL)

    def test_is_a_gui_program(self):
        self.assertEqual(self.image.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)

    def test_windows_xp_loads_it(self):
        image = self.image
        self.assertEqual((image.subsystem_version_major, image.subsystem_version_minor), XP)
        self.assertLessEqual((image.os_version_major, image.os_version_minor), XP)

    def test_asks_for_aslr_dep_and_terminal_server_awareness(self):
        flags = self.image.dll_characteristics
        for name, flag in (("DYNAMIC_BASE", DYNAMIC_BASE), ("NX_COMPAT", NX_COMPAT),
                           ("TERMINAL_SERVER_AWARE", TERMINAL_SERVER_AWARE)):
            self.assertTrue(flags & flag, f"{name} is not set in {flags:#06x}")

    def test_can_be_relocated(self):
        # Without relocations the loader cannot move the image, whatever DYNAMIC_BASE says.
        self.assertFalse(self.image.characteristics & IMAGE_FILE_RELOCS_STRIPPED)
        self.assertGreater(self.image.directory(DIR_BASERELOC)[1], 0)

    def test_imports_only_system_dlls(self):
        dlls = {entry.dll.lower() for entry in self.image.imports()}
        self.assertTrue(dlls, "no imports found")
        self.assertLessEqual(dlls, set(ALLOWED_IMPORTS))
        self.assertEqual(self.image.directory(DIR_DELAY_IMPORT), (0, 0), "delay-loaded imports")

    def test_looks_up_the_library_search_restriction_at_run_time(self):
        # Imported, SetDefaultDllDirectories would keep XP (and Vista and 7 without
        # their 2011 loader update) from starting the program at all.
        names = {name for entry in self.image.imports() for name in entry.names}
        self.assertNotIn("SetDefaultDllDirectories", names)
        self.assertIn(b"SetDefaultDllDirectories\0", self.data, "the name it looks up")
        # Windows takes these four from its own folder whatever lies beside the program.
        self.assertLessEqual({entry.dll.lower() for entry in self.image.imports()},
                             {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"})

    def test_imports_only_known_functions_by_name(self):
        for entry in self.image.imports():
            allowed = ALLOWED_IMPORTS.get(entry.dll.lower(), set())
            with self.subTest(dll=entry.dll):
                self.assertEqual(entry.ordinals, [], "imports by ordinal")
                self.assertEqual(sorted(set(entry.names) - allowed), [],
                                 "functions outside the allowed list")

    def test_carries_no_time_stamp(self):
        image = self.image
        self.assertEqual(image.time_date_stamp, 0, "link time in the file header")
        self.assertEqual(image.directory(DIR_DEBUG), (0, 0), "debug directory")
        self.assertEqual([e.dll for e in image.imports() if e.time_date_stamp], [],
                         "bound imports")
        self.assertEqual(set(image.resource_directory_stamps()), {0}, "resource time stamps")

    def test_is_stripped(self):
        self.assertEqual((self.image.symbol_table, self.image.symbol_count), (0, 0))
        self.assertEqual([s.name for s in self.image.sections if s.name.startswith("/")], [],
                         "sections with long names are debug sections")

    def test_stays_small(self):
        # Uninstallers carry it in every package: no stream library, no second
        # formatting library.
        self.assertLess(len(self.data), 400_000)

    def test_holds_no_build_folder(self):
        self.assertTrue(BUILD_DIRS)
        for folder in BUILD_DIRS:
            self.assertNotIn(folder.encode(), self.data)

    def test_manifest_runs_as_invoker_on_vista_to_11(self):
        manifests = self.resources(RT_MANIFEST)
        self.assertEqual([r.name for r in manifests], [1], "one manifest, resource id 1")
        root = ET.fromstring(manifests[0].data)
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")
        self.assertEqual(
            levels, root.findall(f"./{ASM_V3}trustInfo/{ASM_V3}security/"
                                 f"{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel"))
        ids = [e.get("Id").lower() for e in
               root.findall(f"./{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                            f"{COMPATIBILITY}supportedOS")]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS))

    def test_manifest_declares_long_path_awareness(self):
        # Where the policy enables long paths (Windows 10 and later), the system's
        # own calls then take paths longer than 260 characters; the setting counts
        # only in this place and namespace, with the value true.
        root = ET.fromstring(self.resources(RT_MANIFEST)[0].data)
        aware = root.findall(f".//{WINDOWS_SETTINGS_2016}longPathAware")
        self.assertEqual(aware, root.findall(
            f"./{ASM_V3}application/{ASM_V3}windowsSettings/"
            f"{WINDOWS_SETTINGS_2016}longPathAware"))
        self.assertEqual([e.text.strip().lower() for e in aware], ["true"])

    def test_version_resource(self):
        versions = self.resources(RT_VERSION)
        self.assertEqual([r.name for r in versions], [1])
        info = parse_version_info(versions[0].data)
        self.assertEqual(info.key, "VS_VERSION_INFO")
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type,
         _, _, _) = struct.unpack("<13I", info.value)
        self.assertEqual(signature, 0xFEEF04BD)
        numbers = [int(n) for n in VERSION.split(".")] + [0] * 4
        expected = ((numbers[0] << 16 | numbers[1]), (numbers[2] << 16 | numbers[3]))
        self.assertEqual((file_ms, file_ls), expected, "file version")
        self.assertEqual((product_ms, product_ls), expected, "product version")
        self.assertEqual(file_os, 0x40004, "VOS_NT_WINDOWS32")
        self.assertEqual(file_type, 1, "VFT_APP")

        blocks = {child.key: child for child in info.children}
        tables = blocks["StringFileInfo"].children
        self.assertEqual([t.key.upper() for t in tables], ["040904B0"])
        strings = {s.key: s.value for s in tables[0].children}
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("OriginalFilename"), "cleaner.exe")
        self.assertEqual(strings.get("InternalName"), "cleaner")
        self.assertTrue(strings.get("ProductName"))
        self.assertIn("registr", strings.get("FileDescription", "").lower())
        translation = blocks["VarFileInfo"].children[0]
        self.assertEqual(translation.key, "Translation")
        self.assertEqual(struct.unpack("<HH", translation.value), (0x409, 1200))


if __name__ == "__main__":
    unittest.main()
