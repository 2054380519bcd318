// The built-in encodings of simple fonts: 256 glyph names each, null where a code has none.
// Standard, WinAnsi, MacRoman, MacExpert and Symbol are the tables of ISO 32000-1 Annex D.
// WinAnsi also names 0x7F, 0x81, 0x8D, 0x8F, 0x90 and 0x9D "bullet", 0xA0 "space" and 0xAD
// "hyphen"; MacRoman adds the Mac OS Roman glyphs that Annex D leaves out (0xAD "notequal" to
// 0xF0 "apple"); Symbol has nothing at 0xA0. Expert is the Expert encoding of Type 1 and CFF
// font programs.
#include "fonts/encodings.h"

#include <cstring>

namespace {
// Shorthand for an empty code, which keeps the rows below at eight entries each. The unnamed
// namespace confines such a short name to this source file. It is a constant expression, as are
// the addresses of string literals, so the tables are filled in at constant initialization and can
// be read even while other static objects are being constructed.
constexpr const char* N = nullptr;
}  // namespace


// The index is the character code: the hex mark gives the code of the row's first entry, so
// "quoteright", eighth in row 0x20, is 0x27. Keep eight entries in every row. One left out moves
// all later names down a code and still compiles, because C++ fills the end of a short array with
// nulls. Here 0x27 and 0x60 are the curly "quoteright" and "quoteleft"; the straight "quotesingle"
// is at 0xA9 and "grave" at 0xC1. KLEncodingByName does not return this table, so code that wants
// it must name it directly.
const char* const g_KLStandardEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
    /* 0x28 */ "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    /* 0x30 */ "zero", "one", "two", "three", "four", "five", "six", "seven",
    /* 0x38 */ "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    /* 0x40 */ "at", "A", "B", "C", "D", "E", "F", "G",
    /* 0x48 */ "H", "I", "J", "K", "L", "M", "N", "O",
    /* 0x50 */ "P", "Q", "R", "S", "T", "U", "V", "W",
    /* 0x58 */ "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    /* 0x60 */ "quoteleft", "a", "b", "c", "d", "e", "f", "g",
    /* 0x68 */ "h", "i", "j", "k", "l", "m", "n", "o",
    /* 0x70 */ "p", "q", "r", "s", "t", "u", "v", "w",
    /* 0x78 */ "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", N,
    /* 0x80 */ N, N, N, N, N, N, N, N,
    /* 0x88 */ N, N, N, N, N, N, N, N,
    /* 0x90 */ N, N, N, N, N, N, N, N,
    /* 0x98 */ N, N, N, N, N, N, N, N,
    /* 0xA0 */ N, "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section",
    /* 0xA8 */ "currency", "quotesingle", "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi", "fl",
    /* 0xB0 */ N, "endash", "dagger", "daggerdbl", "periodcentered", N, "paragraph", "bullet",
    /* 0xB8 */ "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand", N, "questiondown",
    /* 0xC0 */ N, "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent",
    /* 0xC8 */ "dieresis", N, "ring", "cedilla", N, "hungarumlaut", "ogonek", "caron",
    /* 0xD0 */ "emdash", N, N, N, N, N, N, N,
    /* 0xD8 */ N, N, N, N, N, N, N, N,
    /* 0xE0 */ N, "AE", N, "ordfeminine", N, N, N, N,
    /* 0xE8 */ "Lslash", "Oslash", "OE", "ordmasculine", N, N, N, N,
    /* 0xF0 */ N, "ae", N, N, N, "dotlessi", N, N,
    /* 0xF8 */ "lslash", "oslash", "oe", "germandbls", N, N, N, N,
};

// Every code from 0x20 up has a name, so a null entry here means a control code below 0x20. The
// price is repeated names: "space" is at 0x20 and 0xA0, "hyphen" at 0x2D and 0xAD, and "bullet" at
// seven codes. KLEncodingCodeOf returns the lowest of them, so "bullet" gives 0x7F and not 0x95,
// and going from code to name and back need not return the same code.
const char* const g_KLWinAnsiEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    /* 0x28 */ "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    /* 0x30 */ "zero", "one", "two", "three", "four", "five", "six", "seven",
    /* 0x38 */ "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    /* 0x40 */ "at", "A", "B", "C", "D", "E", "F", "G",
    /* 0x48 */ "H", "I", "J", "K", "L", "M", "N", "O",
    /* 0x50 */ "P", "Q", "R", "S", "T", "U", "V", "W",
    /* 0x58 */ "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    /* 0x60 */ "grave", "a", "b", "c", "d", "e", "f", "g",
    /* 0x68 */ "h", "i", "j", "k", "l", "m", "n", "o",
    /* 0x70 */ "p", "q", "r", "s", "t", "u", "v", "w",
    /* 0x78 */ "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "bullet",
    /* 0x80 */ "Euro", "bullet", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    /* 0x88 */ "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "bullet", "Zcaron", "bullet",
    /* 0x90 */ "bullet", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    /* 0x98 */ "tilde", "trademark", "scaron", "guilsinglright", "oe", "bullet", "zcaron", "Ydieresis",
    /* 0xA0 */ "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    /* 0xA8 */ "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    /* 0xB0 */ "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    /* 0xB8 */ "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown",
    /* 0xC0 */ "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    /* 0xC8 */ "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    /* 0xD0 */ "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    /* 0xD8 */ "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    /* 0xE0 */ "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    /* 0xE8 */ "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    /* 0xF0 */ "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    /* 0xF8 */ "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

// Codes 0x20 to 0x7E match WinAnsi name for name, but the upper half is ordered differently:
// "Adieresis" is 0x80 here and 0xC4 in WinAnsi. Text that uses only the lower range therefore
// looks right with either table, and a wrong choice shows only in accented letters and symbols.
// From 0x20 up only 0x7F is null. "space" occurs twice, at 0x20 and 0xCA, and a search by name
// finds 0x20.
const char* const g_KLMacRomanEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    /* 0x28 */ "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    /* 0x30 */ "zero", "one", "two", "three", "four", "five", "six", "seven",
    /* 0x38 */ "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    /* 0x40 */ "at", "A", "B", "C", "D", "E", "F", "G",
    /* 0x48 */ "H", "I", "J", "K", "L", "M", "N", "O",
    /* 0x50 */ "P", "Q", "R", "S", "T", "U", "V", "W",
    /* 0x58 */ "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    /* 0x60 */ "grave", "a", "b", "c", "d", "e", "f", "g",
    /* 0x68 */ "h", "i", "j", "k", "l", "m", "n", "o",
    /* 0x70 */ "p", "q", "r", "s", "t", "u", "v", "w",
    /* 0x78 */ "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", N,
    /* 0x80 */ "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute",
    /* 0x88 */ "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave",
    /* 0x90 */ "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde", "oacute",
    /* 0x98 */ "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave", "ucircumflex", "udieresis",
    /* 0xA0 */ "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph", "germandbls",
    /* 0xA8 */ "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE", "Oslash",
    /* 0xB0 */ "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff", "summation",
    /* 0xB8 */ "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae", "oslash",
    /* 0xC0 */ "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal", "Delta", "guillemotleft",
    /* 0xC8 */ "guillemotright", "ellipsis", "space", "Agrave", "Atilde", "Otilde", "OE", "oe",
    /* 0xD0 */ "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft", "quoteright", "divide", "lozenge",
    /* 0xD8 */ "ydieresis", "Ydieresis", "fraction", "currency", "guilsinglleft", "guilsinglright", "fi", "fl",
    /* 0xE0 */ "daggerdbl", "periodcentered", "quotesinglbase", "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute",
    /* 0xE8 */ "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex",
    /* 0xF0 */ "apple", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi", "circumflex", "tilde",
    /* 0xF8 */ "macron", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut", "ogonek", "caron",
};

// The letter codes hold small capitals and the digit codes old-style figures: 0x61 is "Asmall" and
// 0x30 is "zerooldstyle". Plain letter names such as "A" do not occur, so KLEncodingCodeOf returns
// 0 for them. This table is not interchangeable with g_KLExpertEncoding, although they agree on
// 0x61 to 0x7A: "onequarter" is 0x47 here and 0xBC there, and 0x5F is "hypheninferior" here and
// "hyphensuperior" there.
const char* const g_KLMacExpertEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclamsmall", "Hungarumlautsmall", "centoldstyle", "dollaroldstyle", "dollarsuperior", "ampersandsmall", "Acutesmall",
    /* 0x28 */ "parenleftsuperior", "parenrightsuperior", "twodotenleader", "onedotenleader", "comma", "hyphen", "period", "fraction",
    /* 0x30 */ "zerooldstyle", "oneoldstyle", "twooldstyle", "threeoldstyle", "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle",
    /* 0x38 */ "eightoldstyle", "nineoldstyle", "colon", "semicolon", N, "threequartersemdash", N, "questionsmall",
    /* 0x40 */ N, N, N, N, "Ethsmall", N, N, "onequarter",
    /* 0x48 */ "onehalf", "threequarters", "oneeighth", "threeeighths", "fiveeighths", "seveneighths", "onethird", "twothirds",
    /* 0x50 */ N, N, N, N, N, N, "ff", "fi",
    /* 0x58 */ "fl", "ffi", "ffl", "parenleftinferior", N, "parenrightinferior", "Circumflexsmall", "hypheninferior",
    /* 0x60 */ "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall", "Gsmall",
    /* 0x68 */ "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall", "Nsmall", "Osmall",
    /* 0x70 */ "Psmall", "Qsmall", "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall",
    /* 0x78 */ "Xsmall", "Ysmall", "Zsmall", "colonmonetary", "onefitted", "rupiah", "Tildesmall", N,
    /* 0x80 */ N, "asuperior", "centsuperior", N, N, N, N, "Aacutesmall",
    /* 0x88 */ "Agravesmall", "Acircumflexsmall", "Adieresissmall", "Atildesmall", "Aringsmall", "Ccedillasmall", "Eacutesmall", "Egravesmall",
    /* 0x90 */ "Ecircumflexsmall", "Edieresissmall", "Iacutesmall", "Igravesmall", "Icircumflexsmall", "Idieresissmall", "Ntildesmall", "Oacutesmall",
    /* 0x98 */ "Ogravesmall", "Ocircumflexsmall", "Odieresissmall", "Otildesmall", "Uacutesmall", "Ugravesmall", "Ucircumflexsmall", "Udieresissmall",
    /* 0xA0 */ N, "eightsuperior", "fourinferior", "threeinferior", "sixinferior", "eightinferior", "seveninferior", "Scaronsmall",
    /* 0xA8 */ N, "centinferior", "twoinferior", N, "Dieresissmall", N, "Caronsmall", "osuperior",
    /* 0xB0 */ "fiveinferior", N, "commainferior", "periodinferior", "Yacutesmall", N, "dollarinferior", N,
    /* 0xB8 */ N, "Thornsmall", N, "nineinferior", "zeroinferior", "Zcaronsmall", "AEsmall", "Oslashsmall",
    /* 0xC0 */ "questiondownsmall", "oneinferior", "Lslashsmall", N, N, N, N, N,
    /* 0xC8 */ N, "Cedillasmall", N, N, N, N, N, "OEsmall",
    /* 0xD0 */ "figuredash", "hyphensuperior", N, N, N, N, "exclamdownsmall", N,
    /* 0xD8 */ "Ydieresissmall", N, "onesuperior", "twosuperior", "threesuperior", "foursuperior", "fivesuperior", "sixsuperior",
    /* 0xE0 */ "sevensuperior", "ninesuperior", "zerosuperior", N, "esuperior", "rsuperior", "tsuperior", N,
    /* 0xE8 */ N, "isuperior", "ssuperior", "dsuperior", N, N, N, N,
    /* 0xF0 */ N, "lsuperior", "Ogoneksmall", "Brevesmall", "Macronsmall", "bsuperior", "nsuperior", "msuperior",
    /* 0xF8 */ "commasuperior", "periodsuperior", "Dotaccentsmall", "Ringsmall", N, N, N, N,
};

// Latin letter codes select Greek letters: 0x61 is "alpha" and 0x47 is "Gamma". Variant forms take
// codes that have no Greek counterpart, such as "theta1" at 0x4A and "phi1" at 0x6A. Some
// punctuation differs from the text encodings too: 0x2D is "minus", not "hyphen", and 0x2A is
// "asteriskmath". Tall brackets come in pieces at neighbouring codes, for example "parenlefttp",
// "parenleftex" and "parenleftbt" at 0xE6 to 0xE8. From 0x20 up, the nulls are 0x7F to 0xA0, 0xF0
// and 0xFF.
const char* const g_KLSymbolEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclam", "universal", "numbersign", "existential", "percent", "ampersand", "suchthat",
    /* 0x28 */ "parenleft", "parenright", "asteriskmath", "plus", "comma", "minus", "period", "slash",
    /* 0x30 */ "zero", "one", "two", "three", "four", "five", "six", "seven",
    /* 0x38 */ "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    /* 0x40 */ "congruent", "Alpha", "Beta", "Chi", "Delta", "Epsilon", "Phi", "Gamma",
    /* 0x48 */ "Eta", "Iota", "theta1", "Kappa", "Lambda", "Mu", "Nu", "Omicron",
    /* 0x50 */ "Pi", "Theta", "Rho", "Sigma", "Tau", "Upsilon", "sigma1", "Omega",
    /* 0x58 */ "Xi", "Psi", "Zeta", "bracketleft", "therefore", "bracketright", "perpendicular", "underscore",
    /* 0x60 */ "radicalex", "alpha", "beta", "chi", "delta", "epsilon", "phi", "gamma",
    /* 0x68 */ "eta", "iota", "phi1", "kappa", "lambda", "mu", "nu", "omicron",
    /* 0x70 */ "pi", "theta", "rho", "sigma", "tau", "upsilon", "omega1", "omega",
    /* 0x78 */ "xi", "psi", "zeta", "braceleft", "bar", "braceright", "similar", N,
    /* 0x80 */ N, N, N, N, N, N, N, N,
    /* 0x88 */ N, N, N, N, N, N, N, N,
    /* 0x90 */ N, N, N, N, N, N, N, N,
    /* 0x98 */ N, N, N, N, N, N, N, N,
    /* 0xA0 */ N, "Upsilon1", "minute", "lessequal", "fraction", "infinity", "florin", "club",
    /* 0xA8 */ "diamond", "heart", "spade", "arrowboth", "arrowleft", "arrowup", "arrowright", "arrowdown",
    /* 0xB0 */ "degree", "plusminus", "second", "greaterequal", "multiply", "proportional", "partialdiff", "bullet",
    /* 0xB8 */ "divide", "notequal", "equivalence", "approxequal", "ellipsis", "arrowvertex", "arrowhorizex", "carriagereturn",
    /* 0xC0 */ "aleph", "Ifraktur", "Rfraktur", "weierstrass", "circlemultiply", "circleplus", "emptyset", "intersection",
    /* 0xC8 */ "union", "propersuperset", "reflexsuperset", "notsubset", "propersubset", "reflexsubset", "element", "notelement",
    /* 0xD0 */ "angle", "gradient", "registerserif", "copyrightserif", "trademarkserif", "product", "radical", "dotmath",
    /* 0xD8 */ "logicalnot", "logicaland", "logicalor", "arrowdblboth", "arrowdblleft", "arrowdblup", "arrowdblright", "arrowdbldown",
    /* 0xE0 */ "lozenge", "angleleft", "registersans", "copyrightsans", "trademarksans", "summation", "parenlefttp", "parenleftex",
    /* 0xE8 */ "parenleftbt", "bracketlefttp", "bracketleftex", "bracketleftbt", "bracelefttp", "braceleftmid", "braceleftbt", "braceex",
    /* 0xF0 */ N, "angleright", "integral", "integraltp", "integralex", "integralbt", "parenrighttp", "parenrightex",
    /* 0xF8 */ "parenrightbt", "bracketrighttp", "bracketrightex", "bracketrightbt", "bracerighttp", "bracerightmid", "bracerightbt", N,
};

// The upper half is more regular than in MacExpert. The superior digit d is at 0xC8 + d and the
// inferior digit at 0xD2 + d, so "threesuperior" is 0xCB and "threeinferior" 0xD5. Codes 0xE0 to
// 0xFF hold the small capitals of the letters WinAnsi has at the same codes, except 0xF7, which is
// "OEsmall" here and "divide" there. Codes 0x7F to 0xA0 are null. Like Standard and Symbol, this
// table is not returned by KLEncodingByName.
const char* const g_KLExpertEncoding[256] = {
    /* 0x00 */ N, N, N, N, N, N, N, N,
    /* 0x08 */ N, N, N, N, N, N, N, N,
    /* 0x10 */ N, N, N, N, N, N, N, N,
    /* 0x18 */ N, N, N, N, N, N, N, N,
    /* 0x20 */ "space", "exclamsmall", "Hungarumlautsmall", N, "dollaroldstyle", "dollarsuperior", "ampersandsmall", "Acutesmall",
    /* 0x28 */ "parenleftsuperior", "parenrightsuperior", "twodotenleader", "onedotenleader", "comma", "hyphen", "period", "fraction",
    /* 0x30 */ "zerooldstyle", "oneoldstyle", "twooldstyle", "threeoldstyle", "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle",
    /* 0x38 */ "eightoldstyle", "nineoldstyle", "colon", "semicolon", "commasuperior", "threequartersemdash", "periodsuperior", "questionsmall",
    /* 0x40 */ N, "asuperior", "bsuperior", "centsuperior", "dsuperior", "esuperior", N, N,
    /* 0x48 */ N, "isuperior", N, N, "lsuperior", "msuperior", "nsuperior", "osuperior",
    /* 0x50 */ N, N, "rsuperior", "ssuperior", "tsuperior", N, "ff", "fi",
    /* 0x58 */ "fl", "ffi", "ffl", "parenleftinferior", N, "parenrightinferior", "Circumflexsmall", "hyphensuperior",
    /* 0x60 */ "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall", "Gsmall",
    /* 0x68 */ "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall", "Nsmall", "Osmall",
    /* 0x70 */ "Psmall", "Qsmall", "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall",
    /* 0x78 */ "Xsmall", "Ysmall", "Zsmall", "colonmonetary", "onefitted", "rupiah", "Tildesmall", N,
    /* 0x80 */ N, N, N, N, N, N, N, N,
    /* 0x88 */ N, N, N, N, N, N, N, N,
    /* 0x90 */ N, N, N, N, N, N, N, N,
    /* 0x98 */ N, N, N, N, N, N, N, N,
    /* 0xA0 */ N, "exclamdownsmall", "centoldstyle", "Lslashsmall", N, N, "Scaronsmall", "Zcaronsmall",
    /* 0xA8 */ "Dieresissmall", "Brevesmall", "Caronsmall", N, "Dotaccentsmall", N, N, "Macronsmall",
    /* 0xB0 */ N, N, "figuredash", "hypheninferior", N, N, "Ogoneksmall", "Ringsmall",
    /* 0xB8 */ "Cedillasmall", N, N, N, "onequarter", "onehalf", "threequarters", "questiondownsmall",
    /* 0xC0 */ "oneeighth", "threeeighths", "fiveeighths", "seveneighths", "onethird", "twothirds", N, N,
    /* 0xC8 */ "zerosuperior", "onesuperior", "twosuperior", "threesuperior", "foursuperior", "fivesuperior", "sixsuperior", "sevensuperior",
    /* 0xD0 */ "eightsuperior", "ninesuperior", "zeroinferior", "oneinferior", "twoinferior", "threeinferior", "fourinferior", "fiveinferior",
    /* 0xD8 */ "sixinferior", "seveninferior", "eightinferior", "nineinferior", "centinferior", "dollarinferior", "periodinferior", "commainferior",
    /* 0xE0 */ "Agravesmall", "Aacutesmall", "Acircumflexsmall", "Atildesmall", "Adieresissmall", "Aringsmall", "AEsmall", "Ccedillasmall",
    /* 0xE8 */ "Egravesmall", "Eacutesmall", "Ecircumflexsmall", "Edieresissmall", "Igravesmall", "Iacutesmall", "Icircumflexsmall", "Idieresissmall",
    /* 0xF0 */ "Ethsmall", "Ntildesmall", "Ogravesmall", "Oacutesmall", "Ocircumflexsmall", "Otildesmall", "Odieresissmall", "OEsmall",
    /* 0xF8 */ "Oslashsmall", "Ugravesmall", "Uacutesmall", "Ucircumflexsmall", "Udieresissmall", "Yacutesmall", "Thornsmall", "Ydieresissmall",
};

// Compares the name with the three encoding names that a PDF font may give as its base encoding,
// and returns the matching table itself, not a copy. The table is static: the caller must not free
// it, and the pointer stays valid for the life of the program. Matching is exact and
// case-sensitive, with no leading slash, so "/WinAnsiEncoding" and "winansiencoding" both give
// null.
KLEncodingTable KLEncodingByName(const char* name) {
  // strcmp must not be given a null pointer, so a missing name is answered here, with the same
  // null as an unknown one.
  if (!name) return nullptr;
  // The whole string has to match, so "MacRoman" alone is not accepted, and the name must be
  // null-terminated. The three names differ, so the order of these tests affects only speed.
  if (std::strcmp(name, "MacRomanEncoding") == 0) return g_KLMacRomanEncoding;
  if (std::strcmp(name, "MacExpertEncoding") == 0) return g_KLMacExpertEncoding;
  if (std::strcmp(name, "WinAnsiEncoding") == 0) return g_KLWinAnsiEncoding;
  // "StandardEncoding" ends here as well, along with the names of the Symbol and Expert tables. A
  // caller that needs a default must choose it when it gets null. Passing the null on to
  // KLEncodingCodeOf is allowed and gives 0 for every glyph name.
  return nullptr;
}

// The reverse lookup, from glyph name to character code, by a linear search from code 0 upward.
// The result depends on the table: "quotesingle" is 39 (0x27) in WinAnsi and 169 (0xA9) in
// Standard. A result of 0 means not found. That is unambiguous for the six tables above, since
// each has null at code 0; in a table that names a glyph there, a match at 0 would look like a
// miss.
int32_t KLEncodingCodeOf(KLEncodingTable table, const char* name) {
  // A null table is a normal input, because KLEncodingByName returns one for a name it does not
  // know.
  if (!table || !name) return 0;
  // The table must have 256 readable entries, as no length is passed. The counter is wider than a
  // byte because an 8-bit one would wrap from 255 to 0 and never reach the limit. Empty codes are
  // skipped before strcmp, which cannot take null. Stopping at the first match is what gives a
  // repeated name its lowest code: "hyphen" in WinAnsi returns 0x2D, and the entry at 0xAD is
  // never reached.
  for (int32_t c = 0; c < 256; ++c)
    if (table[c] && std::strcmp(table[c], name) == 0) return c;
  // Reached after all 256 codes have been tried, for instance for "Euro" in MacRoman, which has no
  // such entry, while WinAnsi gives 128 (0x80). Callers should test for 0 before using the result
  // as a code.
  return 0;
}
