"""A small reader of 32-bit PE images: headers, imports and resources, enough to
check what the shipped cleaner.exe declares about itself."""

import struct
from dataclasses import dataclass, field

RT_VERSION = 16
RT_MANIFEST = 24

DIR_IMPORT = 1
DIR_RESOURCE = 2
DIR_BASERELOC = 5
DIR_DEBUG = 6
DIR_DELAY_IMPORT = 13


class PEError(Exception):
    pass


@dataclass
class Section:
    name: str
    rva: int
    virtual_size: int
    raw_offset: int
    raw_size: int


@dataclass
class Import:
    dll: str
    names: list = field(default_factory=list)     # imported by name
    ordinals: list = field(default_factory=list)  # imported by ordinal
    time_date_stamp: int = 0


@dataclass
class Resource:
    type: object  # int id or str name
    name: object
    language: int
    data: bytes


class PEImage:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise PEError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PEError("no PE signature")
        (self.machine, count, self.time_date_stamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x10B:
            raise PEError(f"not a PE32 optional header (magic {self.magic:#x})")
        (self.os_version_major, self.os_version_minor, self.image_version_major,
         self.image_version_minor, self.subsystem_version_major,
         self.subsystem_version_minor) = struct.unpack_from("<6H", data, opt + 40)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        directory_count = struct.unpack_from("<I", data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        at = opt + optional_size
        for i in range(count):
            name, vsize, rva, rsize, roffset = struct.unpack_from("<8sIIII", data, at + 40 * i)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"), rva, vsize,
                                         roffset, rsize))

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when absent."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for s in self.sections:
            if s.rva <= rva < s.rva + max(s.virtual_size, s.raw_size):
                if rva - s.rva >= s.raw_size:
                    raise PEError(f"RVA {rva:#x} has no file data")
                return s.raw_offset + rva - s.rva
        raise PEError(f"RVA {rva:#x} is in no section")

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imports(self):
        rva, size = self.directory(DIR_IMPORT)
        result = []
        if not rva:
            return result
        at = self.offset(rva)
        while True:
            lookup, stamp, _, name, thunks = struct.unpack_from("<5I", self.data, at)
            if not (lookup or name or thunks):
                break
            entry = Import(self.cstring(name), time_date_stamp=stamp)
            table = self.offset(lookup or thunks)
            while True:
                thunk = struct.unpack_from("<I", self.data, table)[0]
                if not thunk:
                    break
                if thunk & 0x80000000:
                    entry.ordinals.append(thunk & 0xFFFF)
                else:
                    entry.names.append(self.cstring(thunk + 2))
                table += 4
            result.append(entry)
            at += 20
        return result

    def resource_directory_stamps(self):
        """The time stamps of every resource directory table."""
        stamps = []
        self._walk_resources(lambda *_: None, stamps)
        return stamps

    def resources(self):
        found = []
        self._walk_resources(lambda path, data: found.append(Resource(*path, data)), [])
        return found

    def _walk_resources(self, visit, stamps):
        rva, _ = self.directory(DIR_RESOURCE)
        if not rva:
            return
        base = self.offset(rva)

        def name_of(entry_name):
            if entry_name & 0x80000000:
                at = base + (entry_name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_name

        def walk(table, path):
            _, stamp, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, base + table)
            stamps.append(stamp)
            for i in range(named + ids):
                entry_name, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                key = path + [name_of(entry_name)]
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    data_rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + target)
                    at = self.offset(data_rva)
                    if len(key) != 3:
                        raise PEError(f"resource at unexpected depth: {key}")
                    visit(key, self.data[at:at + size])

        walk(0, [])


@dataclass
class VersionNode:
    key: str
    value: object  # bytes for binary values, str for text
    children: list


def parse_version_info(data: bytes) -> VersionNode:
    """Parses a VS_VERSIONINFO block (the RT_VERSION resource) into its tree."""

    def align(at):
        return (at + 3) & ~3

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        at = align(key_end + 2)
        if kind == 1:  # text: value_length counts WCHARs, with the terminator
            raw = data[at:at + 2 * value_length]
            value = raw.decode("utf-16-le").split("\0", 1)[0]
            at += 2 * value_length
        else:
            value = data[at:at + value_length]
            at += value_length
        children = []
        at = align(at)
        while at < end:
            child, size = node(at)
            children.append(child)
            at = align(at + size)
        return VersionNode(key, value, children), length

    return node(0)[0]
