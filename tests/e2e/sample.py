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
MENU_EXT = "HKCU\\Software\\Microsoft\\Internet Explorer\\MenuExt\\"
MENU_ENTRIES = [MENU_EXT + "1.Protect with Mervane", MENU_EXT + "2.Decode with Mervane"]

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
    "HKCR\\.vqxx": {"@": "OtherDoc"},
    "HKCR\\TessalineDoc": {"@": "Protected file"},
    "HKCR\\TessalineDoc2\\Shell\\VqxUnCode": {},
    "HKCR\\TessalineDoc\\DefaultIcon": {"@": "C:\\Suite\\vqx.exe,1"},
    "HKCR\\TessalineDoc\\Shell\\VqxUnCode\\command": {"@": "C:\\Suite\\vqx.exe /u \"%1\""},
    MENU_EXT + "1.Protect with Mervane": {"@": "res://C:\\Suite\\menu.dll/protect.htm",
                                          "Contexts": RegData("dword:00000022")},
    MENU_EXT + "2.Decode with Mervane": {"@": "res://C:\\Suite\\menu.dll/decode.htm"},
    MENU_EXT + "2.Decode with Mervane\\Options": {"Flags": "1"},
    MENU_EXT + "1.Translate": {"@": "res://C:\\Other\\translate.htm"},
    MENU_EXT + "3.Protect with Mervane": {"@": "res://C:\\Other\\x.htm"},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane": {"Installed": RegData("dword:00000001")},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane\\Paths": {"Home": "C:\\Suite"},
    "HKU\\.DEFAULT\\Software\\Zorvik\\Other": {"Keep": "1"},
}

# The scripts list that goes with the installation (records of two lines).
SCRIPTS = (b"Protect with Mervane\r\nC:\\Suite\\protect.js\r\n"
           b"Decode with Mervane\r\nC:\\Suite\\decode.js\r\n")

# The suite's keys, as the demo lists them.
SUITE_KEYS = (list(VERBS.values()) + [DECODE_VERB, "HKCR\\.vqx", "HKCR\\TessalineDoc"]
              + MENU_ENTRIES + [SETTINGS])
