#!/usr/bin/env python3
"""Turns the module's IDL file into C++: the interface declarations, GUIDs and enumerations
(a header), and the type-library description with the late-bound dispatch of every dual
interface (a source file).

usage: gen_typelib.py IDL HEADER SOURCE

The IDL dialect is the subset the module uses: one library block holding enum typedefs,
interfaces, dispinterfaces, structs and coclasses, in the order the library lists them."""

import re
import sys

# Types the platform declares itself (platform/com_interfaces.h): described in the library,
# not declared again in C++.
PLATFORM_TYPES = {"IStream", "ISequentialStream", "_LARGE_INTEGER", "_ULARGE_INTEGER",
                  "tagSTATSTG", "_FILETIME"}

# IDL base type -> (VARTYPE, C++ type, size, argument getter, result writer)
SIMPLE = {
    "VARIANT_BOOL": ("VT_BOOL", "VARIANT_BOOL", 2, "GetBool", "KLDispReturnBool"),
    "long": ("VT_I4", "LONG", 4, "GetI4", "KLDispReturnI4"),
    "unsigned long": ("VT_UI4", "ULONG", 4, "GetUI4", "KLDispReturnUI4"),
    "float": ("VT_R4", "FLOAT", 4, "GetR4", "KLDispReturnR4"),
    "BSTR": ("VT_BSTR", "BSTR", 8, "GetBstr", "KLDispReturnBstr"),
    "hyper": ("VT_I8", "LONGLONG", 8, None, None),
    "unsigned hyper": ("VT_UI8", "ULONGLONG", 8, None, None),
    "void": ("VT_VOID", "void", 0, None, None),
    "HRESULT": ("VT_HRESULT", "HRESULT", 4, None, None),
    "LPWSTR": ("VT_LPWSTR", "LPWSTR", 8, None, None),
    "GUID": ("VT_CLSID", "GUID", 16, None, None),
    "IUnknown": ("VT_UNKNOWN", "IUnknown", 8, None, None),
    "IDispatch": ("VT_DISPATCH", "IDispatch", 8, None, None),
}
# Names the platform's records go by in C++ and in member declarations.
RECORD_ALIASES = {"LARGE_INTEGER": "_LARGE_INTEGER", "ULARGE_INTEGER": "_ULARGE_INTEGER",
                  "STATSTG": "tagSTATSTG", "FILETIME": "_FILETIME"}


class IdlError(Exception):
    pass


def tokenize(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    tokens = []
    pos = 0
    pattern = re.compile(r'\s*(?:(uuid\s*\(\s*([0-9A-Fa-f-]+)\s*\))|("(?:[^"\\]|\\.)*")|'
                         r'(0x[0-9A-Fa-f]+|\d+\.\d+|\d+)|([A-Za-z_]\w*)|(\S))')
    while pos < len(text):
        m = pattern.match(text, pos)
        if not m or m.end() == pos:
            break
        pos = m.end()
        if m.group(1):
            tokens.append(("uuid", m.group(2).upper()))
        elif m.group(3):
            tokens.append(("str", m.group(3)[1:-1]))
        elif m.group(4):
            tokens.append(("num", m.group(4)))
        elif m.group(5):
            tokens.append(("id", m.group(5)))
        elif m.group(6):
            tokens.append(("p", m.group(6)))
    return tokens


class Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0

    def peek(self, k=0):
        return self.t[self.i + k] if self.i + k < len(self.t) else ("eof", "")

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def expect(self, value):
        tok = self.next()
        if tok[1] != value:
            raise IdlError("expected %r, found %r" % (value, tok[1]))
        return tok

    def ident(self):
        tok = self.next()
        if tok[0] != "id":
            raise IdlError("expected a name, found %r" % (tok[1],))
        return tok[1]

    def attrs(self):
        out = {}
        if self.peek()[1] != "[":
            return out
        self.next()
        while True:
            tok = self.next()
            if tok[0] == "uuid":
                out["uuid"] = tok[1]
            else:
                name = tok[1]
                if self.peek()[1] == "(":
                    self.next()
                    out[name] = self.next()[1]
                    self.expect(")")
                else:
                    out[name] = True
            sep = self.next()[1]
            if sep == "]":
                return out
            if sep != ",":
                raise IdlError("bad attribute list")

    def type_(self):
        words = [self.ident()]
        if words[0] == "unsigned":
            words.append(self.ident())
        pointers = 0
        while self.peek()[1] == "*":
            self.next()
            pointers += 1
        return {"base": " ".join(words), "pointers": pointers}

    def method(self, attrs):
        ret = self.type_()
        name = self.ident()
        self.expect("(")
        params = []
        while self.peek()[1] != ")":
            pattrs = self.attrs()
            ptype = self.type_()
            pname = self.ident() if self.peek()[0] == "id" else None
            params.append({"attrs": pattrs, "type": ptype, "name": pname})
            if self.peek()[1] == ",":
                self.next()
        self.expect(")")
        self.expect(";")
        return {"attrs": attrs, "ret": ret, "name": name, "params": params}

    def library(self):
        lattrs = self.attrs()
        self.expect("library")
        lib = {"name": self.ident(), "attrs": lattrs, "types": []}
        self.expect("{")
        while self.peek()[1] != "}":
            self.item(lib["types"])
        self.expect("}")
        if self.peek()[1] == ";":
            self.next()
        return lib

    def item(self, types):
        if self.peek()[1] == "typedef":
            self.next()
            attrs = self.attrs()
            self.expect("enum")
            ename = self.ident()
            self.expect("{")
            members = []
            while self.peek()[1] != "}":
                mname = self.ident()
                self.expect("=")
                members.append((mname, int(self.next()[1], 0)))
                if self.peek()[1] == ",":
                    self.next()
            self.expect("}")
            alias = self.ident()
            self.expect(";")
            types.append({"kind": "alias", "name": alias, "attrs": attrs, "of": ename})
            types.append({"kind": "enum", "name": ename, "attrs": {}, "members": members})
            return
        if self.peek()[1] == "struct":
            self.next()
            name = self.ident()
            self.expect("{")
            fields = []
            while self.peek()[1] != "}":
                ftype = self.type_()
                fields.append((ftype, self.ident()))
                self.expect(";")
            self.expect("}")
            self.expect(";")
            types.append({"kind": "record", "name": name, "attrs": {}, "fields": fields})
            return
        attrs = self.attrs()
        kw = self.ident()
        name = self.ident()
        if kw == "interface":
            self.expect(":")
            base = self.ident()
            self.expect("{")
            methods = []
            while self.peek()[1] != "}":
                methods.append(self.method(self.attrs()))
            self.expect("}")
            self.expect(";")
            types.append({"kind": "interface", "name": name, "attrs": attrs, "base": base,
                          "methods": methods})
        elif kw == "dispinterface":
            self.expect("{")
            self.expect("methods")
            self.expect(":")
            methods = []
            while self.peek()[1] != "}":
                methods.append(self.method(self.attrs()))
            self.expect("}")
            self.expect(";")
            types.append({"kind": "dispinterface", "name": name, "attrs": attrs,
                          "methods": methods})
        elif kw == "coclass":
            self.expect("{")
            impls = []
            while self.peek()[1] != "}":
                iattrs = self.attrs()
                self.ident()  # interface or dispinterface
                impls.append((self.ident(), iattrs))
                self.expect(";")
            self.expect("}")
            self.expect(";")
            types.append({"kind": "coclass", "name": name, "attrs": attrs, "impls": impls})
        else:
            raise IdlError("unknown declaration %r" % kw)


def guid_init(text):
    p = text.split("-")
    d4 = p[3] + p[4]
    bytes_ = ", ".join("0x" + d4[i:i + 2] for i in range(0, 16, 2))
    return "{0x%s, 0x%s, 0x%s, {%s}}" % (p[0], p[1], p[2], bytes_)


def u16(text):
    if text is None:
        return "nullptr"
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Generator:
    def __init__(self, lib):
        self.lib = lib
        self.types = lib["types"]
        self.index = {t["name"]: i for i, t in enumerate(self.types)}

    def find(self, name):
        name = RECORD_ALIASES.get(name, name)
        return self.index.get(name)

    def kind_of(self, name):
        i = self.find(name)
        return self.types[i]["kind"] if i is not None else None

    def typeref(self, t):
        base, pointers = t["base"], t["pointers"]
        if base in SIMPLE:
            vt = SIMPLE[base][0]
            if base in ("IUnknown", "IDispatch"):
                pointers -= 1
            return "{%s, %d, -1}" % (vt, pointers)
        i = self.find(base)
        if i is None:
            raise IdlError("unknown type %r" % base)
        if pointers > 2:
            raise IdlError("too many pointer levels on %r" % base)
        return "{VT_USERDEFINED, %d, %d}" % (pointers, i)

    def cpp_type(self, t):
        base = t["base"]
        if base in SIMPLE:
            name = SIMPLE[base][1]
        else:
            name = {v: k for k, v in RECORD_ALIASES.items()}.get(base, base)
        return name + "*" * t["pointers"]

    @staticmethod
    def member_name(m):
        a = m["attrs"]
        if "propget" in a:
            return "get_" + m["name"]
        if "propput" in a:
            return "put_" + m["name"]
        return m["name"]

    @staticmethod
    def invkind(m):
        a = m["attrs"]
        if "propget" in a:
            return "INVOKE_PROPERTYGET"
        if "propput" in a:
            return "INVOKE_PROPERTYPUT"
        return "INVOKE_FUNC"

    # ---- header ----

    def header(self):
        lib = self.lib
        out = ["// Generated by tools/gen_typelib.py from the module's IDL file. Do not edit.",
               "#pragma once", "", '#include "platform/oleauto.h"',
               '#include "platform/typelib.h"', ""]
        out.append("inline constexpr GUID LIBID_%s = %s;" % (lib["name"], guid_init(lib["attrs"]["uuid"])))
        for t in self.types:
            if t["name"] in PLATFORM_TYPES:
                continue
            if t["kind"] == "interface":
                out.append("inline constexpr IID IID_%s = %s;" % (t["name"], guid_init(t["attrs"]["uuid"])))
            elif t["kind"] == "dispinterface":
                out.append("inline constexpr IID DIID_%s = %s;" % (t["name"], guid_init(t["attrs"]["uuid"])))
            elif t["kind"] == "coclass":
                out.append("inline constexpr CLSID CLSID_%s = %s;" % (t["name"], guid_init(t["attrs"]["uuid"])))
        out.append("")
        for t in self.types:
            if t["kind"] in ("interface", "dispinterface") and t["name"] not in PLATFORM_TYPES:
                out.append("struct %s;" % t["name"])
        out.append("")
        for i, t in enumerate(self.types):
            if t["kind"] == "alias":
                enum = self.types[self.index[t["of"]]]
                out.append("// %s" % t["attrs"].get("helpstring", t["name"]))
                out.append("enum %s : int32_t {" % enum["name"])
                for name, value in enum["members"]:
                    out.append("  %s = %d," % (name, value))
                out.append("};")
                out.append("typedef enum %s %s;" % (enum["name"], t["name"]))
                out.append("")
        for t in self.types:
            if t["name"] in PLATFORM_TYPES:
                continue
            if t["kind"] == "interface":
                out.append("struct %s : public %s {" % (t["name"], t["base"]))
                for m in t["methods"]:
                    params = []
                    for p in m["params"]:
                        params.append(self.cpp_type(p["type"]) + (" " + p["name"] if p["name"] else ""))
                    out.append("  virtual %s STDMETHODCALLTYPE %s(%s) = 0;" % (
                        self.cpp_type(m["ret"]), self.member_name(m), ", ".join(params)))
                out.append("};")
                out.append("")
            elif t["kind"] == "dispinterface":
                out.append("// Events arrive through IDispatch::Invoke with the DISPIDs of the library.")
                out.append("struct %s : public IDispatch {};" % t["name"])
                out.append("")
        out.append("// The library's description: type library resource 1 of the module.")
        out.append("extern const KLTypeLibDesc g_typeLib%s;" % lib["name"])
        return "\n".join(out) + "\n"

    # ---- source ----

    def invoker(self, t):
        name = t["name"]
        out = ["HRESULT Invoke_%s(void* instance, DISPID id, WORD flags, DISPPARAMS* params," % name,
               "    VARIANT* result, EXCEPINFO*, UINT* argErr) {",
               "  auto* self = static_cast<%s*>(instance);" % name,
               "  KLDispArgs args(params, argErr);",
               "  HRESULT hr = S_OK;",
               "  switch (id) {"]
        by_id = {}
        for m in t["methods"]:
            by_id.setdefault(int(m["attrs"]["id"], 0), []).append(m)
        for mid, methods in by_id.items():
            out.append("    case %d:" % mid)
            for m in methods:
                flag = {"INVOKE_PROPERTYGET": "DISPATCH_PROPERTYGET",
                        "INVOKE_PROPERTYPUT": "DISPATCH_PROPERTYPUT",
                        "INVOKE_FUNC": "DISPATCH_METHOD"}[self.invkind(m)]
                put = self.invkind(m) == "INVOKE_PROPERTYPUT"
                ins = [p for p in m["params"] if "retval" not in p["attrs"]]
                rets = [p for p in m["params"] if "retval" in p["attrs"]]
                out.append("      if (flags & %s) {" % flag)
                out.append("        hr = args.Expect(%d, %s);" % (len(ins), "true" if put else "false"))
                call = []
                for n, p in enumerate(ins):
                    ty = p["type"]
                    var = "a%d" % n
                    base = ty["base"]
                    if base in SIMPLE and ty["pointers"] == 0 and SIMPLE[base][3]:
                        out.append("        %s %s{};" % (SIMPLE[base][1], var))
                        out.append("        if (SUCCEEDED(hr)) hr = args.%s(%d, &%s);" % (SIMPLE[base][3], n, var))
                    elif base == "float" and ty["pointers"] == 1:
                        out.append("        FLOAT* %s = nullptr;" % var)
                        out.append("        if (SUCCEEDED(hr)) hr = args.GetR4Array(%d, &%s);" % (n, var))
                    elif self.kind_of(base) == "alias" and ty["pointers"] == 0:
                        out.append("        LONG %s = 0;" % var)
                        out.append("        if (SUCCEEDED(hr)) hr = args.GetI4(%d, &%s);" % (n, var))
                        var = "%s(%s)" % (base, var)
                    elif self.kind_of(base) == "interface" and ty["pointers"] == 1:
                        out.append("        %s* %s = nullptr;" % (base, var))
                        out.append("        if (SUCCEEDED(hr)) hr = args.GetInterface(%d, IID_%s, reinterpret_cast<void**>(&%s));" % (n, base, var))
                    else:
                        raise IdlError("%s.%s: no late-bound form for %s" % (name, m["name"], self.cpp_type(ty)))
                    call.append(var)
                ret_write = None
                if rets:
                    ty = rets[0]["type"]
                    base = ty["base"]
                    if base in SIMPLE and ty["pointers"] == 1 and SIMPLE[base][4]:
                        out.append("        %s r{};" % SIMPLE[base][1])
                        ret_write = "%s(result, r)" % SIMPLE[base][4]
                    elif self.kind_of(base) == "alias" and ty["pointers"] == 1:
                        out.append("        %s r{};" % base)
                        ret_write = "KLDispReturnI4(result, LONG(r))"
                    elif self.kind_of(base) == "interface" and ty["pointers"] == 2:
                        out.append("        %s* r = nullptr;" % base)
                        ret_write = "KLDispReturnDispatch(result, r)"
                    else:
                        raise IdlError("%s.%s: no late-bound result for %s" % (name, m["name"], self.cpp_type(ty)))
                    call.append("&r")
                out.append("        if (SUCCEEDED(hr)) hr = self->%s(%s);" % (self.member_name(m), ", ".join(call)))
                if ret_write:
                    out.append("        if (SUCCEEDED(hr)) hr = %s;" % ret_write)
                out.append("        return hr;")
                out.append("      }")
            out.append("      break;")
        out.append("    default:")
        out.append("      break;")
        out.append("  }")
        out.append("  return DISP_E_MEMBERNOTFOUND;")
        out.append("}")
        return out

    def source(self, header_include):
        lib = self.lib
        out = ["// Generated by tools/gen_typelib.py from the module's IDL file. Do not edit.",
               '#include "%s"' % header_include, "", '#include "platform/disp_args.h"', "",
               "namespace {", ""]
        entries = []
        for i, t in enumerate(self.types):
            k = t["kind"]
            a = t["attrs"]
            guid = guid_init(a["uuid"]) if "uuid" in a else "GUID_NULL"
            help_ = u16(a.get("helpstring"))
            funcs = vars_ = impls = "nullptr"
            nf = nv = ni = 0
            slots = 0
            size = 0
            alias = "{VT_EMPTY, 0, -1}"
            invoke = "nullptr"
            flags = []
            if k == "alias":
                kind = "TKIND_ALIAS"
                alias = "{VT_USERDEFINED, 0, %d}" % self.index[t["of"]]
            elif k == "enum":
                kind = "TKIND_ENUM"
                rows = ["    {%s, nullptr, 0x%X, {VT_I4, 0, -1}, %d, 0}," % (u16(n), 0x40000000 + j, v)
                        for j, (n, v) in enumerate(t["members"])]
                out += ["const KLVarDesc kVars%d[] = {" % i] + rows + ["};", ""]
                vars_, nv = "kVars%d" % i, len(rows)
            elif k == "record":
                kind = "TKIND_RECORD"
                rows = []
                offset = 0
                for j, (ftype, fname) in enumerate(t["fields"]):
                    fsize = self.size_of(ftype)
                    align = min(fsize, 8) or 1
                    offset = (offset + align - 1) // align * align
                    rows.append("    {%s, nullptr, 0x%X, %s, 0, %d}," % (u16(fname), 0x40000000 + j, self.typeref(ftype), offset))
                    offset += fsize
                size = (offset + 7) // 8 * 8 if offset > 8 else offset
                out += ["const KLVarDesc kVars%d[] = {" % i] + rows + ["};", ""]
                vars_, nv = "kVars%d" % i, len(rows)
            elif k in ("interface", "dispinterface"):
                dual = "dual" in a
                kind = "TKIND_DISPATCH" if dual or k == "dispinterface" else "TKIND_INTERFACE"
                if dual:
                    flags.append("TYPEFLAG_FDUAL")
                if dual or k == "dispinterface":
                    flags.append("TYPEFLAG_FDISPATCHABLE")
                if "nonextensible" in a:
                    flags.append("TYPEFLAG_FNONEXTENSIBLE")
                if "oleautomation" in a or dual:
                    flags.append("TYPEFLAG_FOLEAUTOMATION")
                base = t.get("base", "IDispatch")
                slots = self.vtable_slots(base)
                ref = self.find(base)
                out += ["const KLImplDesc kImpls%d[] = {{%d, %s, 0}};" % (i, ref if ref is not None else -1, u16(base)), ""]
                impls, ni = "kImpls%d" % i, 1
                rows = []
                for j, m in enumerate(t["methods"]):
                    prows = []
                    for p in m["params"]:
                        pf = []
                        if "in" in p["attrs"]:
                            pf.append("PARAMFLAG_FIN")
                        if "out" in p["attrs"]:
                            pf.append("PARAMFLAG_FOUT")
                        if "retval" in p["attrs"]:
                            pf.append("PARAMFLAG_FRETVAL")
                        prows.append("    {%s, %s, %s}," % (u16(p["name"]), self.typeref(p["type"]), " | ".join(pf) or "PARAMFLAG_NONE"))
                    if prows:
                        out += ["const KLParamDesc kParams%d_%d[] = {" % (i, j)] + prows + ["};"]
                    memid = int(m["attrs"]["id"], 0) if "id" in m["attrs"] else 0x60000000 + j
                    rows.append("    {%s, %s, %d, %s, %s, %d, %s}," % (
                        u16(m["name"]), u16(m["attrs"].get("helpstring")), memid, self.invkind(m),
                        ("kParams%d_%d" % (i, j)) if prows else "nullptr", len(prows),
                        self.typeref(m["ret"])))
                out += ["const KLFuncDesc kFuncs%d[] = {" % i] + rows + ["};", ""]
                funcs, nf = "kFuncs%d" % i, len(rows)
                if dual and t["methods"]:
                    out += self.invoker(t) + [""]
                    invoke = "Invoke_%s" % t["name"]
            elif k == "coclass":
                kind = "TKIND_COCLASS"
                flags.append("TYPEFLAG_FCANCREATE")
                if "control" in a:
                    flags.append("TYPEFLAG_FCONTROL")
                rows = []
                for iname, iattrs in t["impls"]:
                    f = []
                    if "default" in iattrs:
                        f.append("IMPLTYPEFLAG_FDEFAULT")
                    if "source" in iattrs:
                        f.append("IMPLTYPEFLAG_FSOURCE")
                    rows.append("    {%d, nullptr, %s}," % (self.index[iname], " | ".join(f) or "0"))
                out += ["const KLImplDesc kImpls%d[] = {" % i] + rows + ["};", ""]
                impls, ni = "kImpls%d" % i, len(rows)
            entries.append("    {%s, %s, %s, %s, %s, %s, %d, %s, %d, %s, %d, %d, %d, %s, %s}," % (
                kind, u16(t["name"]), help_, guid, " | ".join(flags) or "0", funcs, nf, vars_, nv,
                impls, ni, slots, size, alias, invoke))
        out += ["const KLTypeInfoDesc kTypes[] = {"] + entries + ["};", "", "}  // namespace", ""]
        major, minor = lib["attrs"].get("version", "1.0").split(".")
        out.append("const KLTypeLibDesc g_typeLib%s = {%s, %s, %s, %s, %s, %s, kTypes, %d};" % (
            lib["name"], u16(lib["name"]), u16(lib["attrs"].get("helpstring")),
            guid_init(lib["attrs"]["uuid"]), major, minor, lib["attrs"].get("lcid", "0"),
            len(self.types)))
        return "\n".join(out) + "\n"

    def vtable_slots(self, base):
        if base == "IUnknown":
            return 3
        if base == "IDispatch":
            return 7
        t = self.types[self.find(base)]
        return self.vtable_slots(t.get("base", "IDispatch")) + len(t["methods"])

    def size_of(self, t):
        if t["pointers"]:
            return 8
        if t["base"] in SIMPLE:
            return SIMPLE[t["base"]][2]
        r = self.types[self.find(t["base"])]
        return sum(self.size_of(f) for f, _ in r["fields"])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    idl, header, source = sys.argv[1:]
    with open(idl, encoding="utf-8") as f:
        lib = Parser(tokenize(f.read())).library()
    gen = Generator(lib)
    import os
    with open(header, "w", encoding="utf-8") as f:
        f.write(gen.header())
    with open(source, "w", encoding="utf-8") as f:
        f.write(gen.source(os.path.basename(header)))


if __name__ == "__main__":
    try:
        main()
    except IdlError as e:
        sys.exit("gen_typelib: %s" % e)
