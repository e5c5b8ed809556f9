"""The comments and literals of a C++ source, found by one regular expression, for the checkers
that read sources without compiling them (scripts/function-size, scripts/chinese-literals)."""
import re

# A comment, a raw string, a string or a character literal (with any encoding prefix). A quote
# between two hexadecimal digits is a digit separator.
TOKEN = re.compile(
    r"(?P<comment>//[^\n]*|/\*.*?\*/)"
    r'|(?P<raw>(?:u8|u|U|L)?R"(?P<delimiter>[^(]*)\(.*?\)(?P=delimiter)")'
    r"|(?P<separator>(?<=[0-9A-Fa-f])'(?=[0-9A-Fa-f]))"
    r'|(?P<quoted>(?:u8|u|U|L)?"(?:[^"\\]|\\.)*"|(?:u8|u|U|L)?\'(?:[^\'\\]|\\.)*\')',
    re.S)
_NOT_LINE_BREAK = re.compile(r"[^\n]")


def _blank(match):
    if match.group("separator"):
        return match.group(0)
    if match.group("quoted") is None:
        return _NOT_LINE_BREAK.sub(" ", match.group(0))
    # A string or character literal keeps its prefix and quotes.
    token = match.group(0)
    opening = token.index(token[-1])
    return token[:opening + 1] + _NOT_LINE_BREAK.sub(" ", token[opening + 1:-1]) + token[-1]


def blanked(src):
    """The source with comments and the insides of string and character literals blanked out,
    line breaks kept, so that braces in them count for nothing."""
    return TOKEN.sub(_blank, src)


def literals(src):
    """The string and character literals of a source, raw strings included, comments skipped."""
    return [m.group(0) for m in TOKEN.finditer(src) if m.group("raw") or m.group("quoted")]
