"""A sample installation of the suite: the keys of every group the cleaner removes,
with neighbours it must leave alone."""

from harness import RegData

VERBS = {
    "Soft": "HKCR\\exefile\\Shell\\CodeSoft",
    "TXT": "HKCR\\txtfile\\Shell\\CodeTxt",
    "Word": "HKCR\\docfile\\Shell\\CodeWord",
    "RTF": "HKCR\\rtffile\\Shell\\CodeRTF",
}
DECODE_VERB = "HKCR\\TessalineDoc\\Shell\\VqxUnCode"
SETTINGS = "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane"

INSTALLATION = {
    "HKCR\\.exe": {"@": "exefile"},
    "HKCR\\exefile\\Shell\\open\\command": {"@": '"%1" %*'},
    "HKCR\\exefile\\Shell\\CodeSoft": {"@": "&Protect"},
    "HKCR\\exefile\\Shell\\CodeSoft\\command": {"@": "C:\\Suite\\vqx.exe /p \"%1\""},
    "HKCR\\.txt": {"@": "txtfile"},
    "HKCR\\txtfile\\Shell\\open\\command": {"@": "notepad.exe %1"},
    "HKCR\\txtfile\\Shell\\CodeTxt\\command": {"@": "C:\\Suite\\vqx.exe /p \"%1\""},
    "HKCR\\.doc": {"@": "docfile"},
    "HKCR\\docfile\\Shell\\CodeWord\\command": {"@": "C:\\Suite\\vqx.exe /p \"%1\""},
    "HKCR\\.rtf": {"@": "rtffile"},
    "HKCR\\rtffile\\Shell\\CodeRTF\\command": {"@": "C:\\Suite\\vqx.exe /p \"%1\""},
    "HKCR\\.vqx": {"@": "TessalineDoc", "Content Type": "application/x-vqx"},
    "HKCR\\.vqx\\ShellNew": {"NullFile": ""},
    "HKCR\\TessalineDoc": {"@": "Protected file"},
    "HKCR\\TessalineDoc\\DefaultIcon": {"@": "C:\\Suite\\vqx.exe,1"},
    "HKCR\\TessalineDoc\\Shell\\VqxUnCode\\command": {"@": "C:\\Suite\\vqx.exe /u \"%1\""},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane": {"Installed": RegData("dword:00000001")},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane\\Paths": {"Home": "C:\\Suite"},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Other": {"Keep": "1"},
}

# The scripts list that goes with the installation (records of two lines).
SCRIPTS = b""

# The suite's keys, as the demo lists them.
SUITE_KEYS = list(VERBS.values()) + [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc", SETTINGS]
