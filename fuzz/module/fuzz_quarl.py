"""Coverage-guided fuzz targets for the quarl module (atheris / libFuzzer).

Target "document" (the default) takes each input as one JSON document:

* decode of the bytes with the fast and the precise number reader: the
  result is a tree of dict (str keys), list, str, int, float, bool and None,
  or the call raises ValueError; the two readers build the same tree but
  for float values, and the fast reader's floats are the documented
  approximation (15 fraction digits kept, then scaled);
* decode of the same text as str, in the forms that take the different
  conversion paths (ASCII, Latin-1, two- and four-byte strs, strs with a
  lone surrogate, subclasses): each gives what decoding the str's own UTF-8
  bytes gives, or UnicodeEncodeError for a lone surrogate;
* the standard json module as a second reader, for the documents it accepts;
* encode of the value, compact and with options picked from the input: the
  text is valid JSON (the standard json module reads it as quarl does), obeys
  the options, and decodes back to the value (floats within the precision
  written); encode refuses only for the documented reasons;
* the reference counts of the interpreter's shared objects are unchanged.

Target "values" builds Python objects from the input (the README's table of
types: ints in and out of range, any double, str with and without lone
surrogates, bytes, subclasses, Decimal, dates, dicts with non-str keys,
objects, toDict, iterables, nesting around the limit) and checks encode's
text against what the README says each becomes, or the refusal it documents;
each float is also written alone and its text checked for form and rounding.

A broken check raises Finding, which atheris reports as a crash and saves
the input for. Any exception other than the documented ones escapes the same
way.

Run through fuzz/run-module, or directly:
    python3 fuzz/module/fuzz_quarl.py [--target=values] [libFuzzer flags] [corpus dirs]
"""

import datetime
import decimal
import json
import math
import os
import re
import struct
import sys
import zlib

import atheris

import quarl

# Nesting goes to 1024 levels; the checks below walk values recursively and
# the standard json module recurses in C under the same limit.
sys.setrecursionlimit(20000)

DEPTH_LIMIT_MESSAGE = "Reached object decoding depth limit"
RANGE_MESSAGE = "Range error when decoding numeric as double"
UNPAIRED_MESSAGE = "Unpaired high surrogate when decoding 'string'"
# A high-surrogate escape not followed at once by a low-surrogate one.
UNPAIRED_ESCAPE = re.compile(r"\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F][0-9a-fA-F]{2})")
TOO_BIG_MESSAGE = "Value is too big!"
TOO_SMALL_MESSAGE = "Value is too small"
INT_MIN, INT_MAX = -(2**63), 2**64 - 1
# Sixteen significant digits round the doubles from here up to
# 1.797693134862316e+308, past the largest double: that text reads back as a
# range error (precise reader) or infinity.
TOP_WRITTEN = 1.797693134862315e308


# The precise reader lets strtod decide where a number ends, and strtod
# takes no exponent mark without digits ("1e", "1.5e+") and no mantissa
# without digits ("-.", "-e5"): there the precise reader stops early and the
# byte it stops on is refused, where the fast reader reads the number. Inputs
# with such a token (the search looks inside strings too) skip the
# comparison of the two readers.
DIGITLESS_NUMBER = re.compile(rb"[0-9.][eE][+-]?(?![0-9])|-\.?[eE]|-\.(?![0-9])")


class Finding(AssertionError):
    """A broken property: the message tells which and on what."""


def clip(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "...(%d chars)" % len(text)


def fail(what, data, **details):
    lines = ["%s; input %s" % (what, clip(data))]
    lines += ["  %s: %s" % (name, clip(value)) for name, value in details.items()]
    raise Finding("\n".join(lines))


# ---------------------------------------------------------------------------
# Outcomes of a call: ("ok", value) or ("err", exception type, message).

# What decode raises for bad input: quarl.JSONDecodeError (a ValueError) for
# malformed JSON, the plain ValueError for a character it cannot make.
DECODE_ERRORS = (ValueError, getattr(quarl, "JSONDecodeError", ValueError))

def run_decode(document, precise):
    try:
        return ("ok", quarl.decode(document, precise))
    except ValueError as error:
        # Only the decoder's own errors: other subclasses of ValueError
        # (UnicodeDecodeError and the like) are not what the decoder
        # documents for bad input.
        if type(error) not in DECODE_ERRORS:
            raise
        return ("err", ValueError, str(error))


def run_decode_str(text, precise):
    """A str argument may also be refused by the UTF-8 conversion."""
    try:
        return ("ok", quarl.decode(text, precise))
    except UnicodeEncodeError as error:
        return ("err", UnicodeEncodeError, str(error))
    except ValueError as error:
        if type(error) not in DECODE_ERRORS:
            raise
        return ("err", ValueError, str(error))


# ---------------------------------------------------------------------------
# Value checks

def check_tree(value, data):
    """Only the JSON value types, with str keys. Returns (has_float,
    has_surrogate, has_non_finite)."""
    has_float = has_surrogate = has_non_finite = False
    stack = [value]
    while stack:
        item = stack.pop()
        kind = type(item)
        if kind is dict:
            for key, member in item.items():
                if type(key) is not str:
                    fail("dict key of type %s" % type(key).__name__, data, key=key)
                if not has_surrogate and has_lone_surrogate(key):
                    has_surrogate = True
                stack.append(member)
        elif kind is list:
            stack.extend(item)
        elif kind is str:
            if not has_surrogate and has_lone_surrogate(item):
                has_surrogate = True
        elif kind is float:
            has_float = True
            if not math.isfinite(item):
                has_non_finite = True
        elif kind is int:
            if not INT_MIN <= item <= INT_MAX:
                fail("int outside the documented range", data, value=item)
        elif kind is bool or item is None:
            pass
        else:
            fail("decoded a %s" % kind.__name__, data, value=item)
    return has_float, has_surrogate, has_non_finite


def has_lone_surrogate(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return True
    return False


def same_float_exact(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def same(a, b, close=None, sorted_keys=False):
    """Strict equality of two decoded trees: same types (True is not 1),
    same key order (or a's keys sorted, when sorted_keys), floats equal bit
    for bit or, with close given, accepted by close(a, b)."""
    kind = type(a)
    if kind is not type(b):
        # With no fraction digits a float is written as an integer.
        return kind is float and type(b) is int and close is not None and close.integers and close(a, float(b))
    if kind is dict:
        if len(a) != len(b):
            return False
        keys = sorted(a) if sorted_keys else list(a)
        if keys != list(b):
            return False
        return all(same(a[key], b[key], close, sorted_keys) for key in keys)
    if kind is list:
        return len(a) == len(b) and all(same(x, y, close, sorted_keys) for x, y in zip(a, b))
    if kind is float:
        return close(a, b) if close is not None else same_float_exact(a, b)
    return a == b


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same(a[1], b[1])
    return a[1:] == b[1:]


def any_float(a, b):
    """The fast reader's floats are judged against the text (see
    check_fast_floats), not against the precise reader's."""
    return True


any_float.integers = False


# ---------------------------------------------------------------------------
# The standard json module as a second reader

class OutOfRange(Exception):
    """The document holds a number that quarl documents as refused."""


def json_parse_int(text):
    value = int(text)
    if not INT_MIN <= value <= INT_MAX:
        raise OutOfRange(TOO_BIG_MESSAGE if value > 0 else TOO_SMALL_MESSAGE)
    return value


def json_parse_float(text):
    mantissa = text.split("e")[0].split("E")[0]
    whole = int(mantissa.split(".")[0] or "0")
    if not INT_MIN <= whole <= INT_MAX:
        raise OutOfRange(TOO_BIG_MESSAGE if whole > 0 else TOO_SMALL_MESSAGE)
    value = float(text)
    if not math.isfinite(value) or (value == 0.0 and any(c in "123456789" for c in mantissa)):
        # Overflow, and underflow all the way to zero (subnormals are read).
        raise OutOfRange(RANGE_MESSAGE)
    return value


def json_parse_constant(text):
    raise ValueError("not JSON: " + text)


def json_read(text):
    """The standard json module's value, None when it refuses the text, or
    OutOfRange when it holds a number quarl refuses."""
    try:
        return ("ok", json.loads(text, parse_int=json_parse_int, parse_float=json_parse_float,
                                 parse_constant=json_parse_constant))
    except OutOfRange as error:
        return ("range", str(error))
    except (ValueError, RecursionError):
        return None


class Token(str):
    """A number's text, in place of its value."""


def fast_value_ok(token, got):
    """What the documented fast reader gives for a number: the integer part
    and at most 15 fraction digits (the rest cut off), scaled by the power of
    ten, each step rounded as a double; infinity or zero once the exponent is
    past the double range."""
    mantissa, _, exponent = token.lower().partition("e")
    whole, _, fraction = mantissa.partition(".")
    negative = whole.startswith("-")
    kept = decimal.Decimal((whole.lstrip("-") or "0") + "." + (fraction[:15] or "0"))
    digits = exponent.lstrip("+-").lstrip("0")
    power = int(digits or "0") if len(digits) < 6 else 10**6
    if exponent.startswith("-"):
        power = -power
    power = max(-1000, min(1000, power))
    exact = float(kept.scaleb(power)) if kept else 0.0
    if negative:
        exact = -exact
    if math.isnan(got):
        return False
    if (math.copysign(1.0, got) < 0) != negative:
        return False
    if kept == 0:
        return got == 0.0
    if math.isinf(got):
        return power > 308 or abs(exact) > 1.7976931348623e308
    if power < -307:
        # The power of ten itself is subnormal or zero: its few bits are
        # scaled up by the mantissa.
        return abs(got - exact) <= float(kept) * 1e-307
    return abs(got - exact) <= 2e-15 * abs(exact)


def check_fast_floats(data, value, tokens):
    """Walks the fast reader's value beside json's tree of number texts."""
    pending = [(value, tokens)]
    while pending:
        got, token = pending.pop()
        if type(token) is Token:
            if type(got) is not float or not fast_value_ok(token, got):
                fail("fast reader's float is off more than its documented cut and rounding", data,
                     number=str(token), got=got)
        elif type(token) is dict:
            pending.extend(zip(got.values(), token.values()))
        elif type(token) is list:
            pending.extend(zip(got, token))


def check_against_json(data, text, precise_outcome, fast_outcome):
    """For a document the standard json module reads, quarl's precise
    reader gives the same value, and the fast one the documented
    approximation of each float."""
    if fast_outcome[0] == "ok":
        try:
            tokens = json.loads(text, parse_float=Token, parse_constant=json_parse_constant)
        except (ValueError, RecursionError):
            pass
        else:
            check_fast_floats(data, fast_outcome[1], tokens)

    reference = json_read(text)
    if reference is None:
        return
    if reference[0] == "range":
        # quarl refuses a number there; which one it meets first decides the
        # message, and a too-deep document may stop it before.
        if precise_outcome[0] == "ok":
            fail("quarl read a number that it documents as out of range", data,
                 quarl=precise_outcome[1], json_said=reference[1])
        return
    if precise_outcome[0] == "err":
        # json keeps a lone high surrogate from a \u escape; quarl refuses it.
        if precise_outcome[2] == UNPAIRED_MESSAGE and UNPAIRED_ESCAPE.search(text):
            return
        if precise_outcome[2] != DEPTH_LIMIT_MESSAGE:
            fail("quarl refused a document that json reads", data, quarl=precise_outcome[2],
                 json=reference[1])
        return
    if not same(reference[1], precise_outcome[1]):
        fail("quarl and json read different values", data, quarl=precise_outcome[1], json=reference[1])


# ---------------------------------------------------------------------------
# str forms of the input

def wide_table(base):
    """Latin-1 bytes with 0x80-0xFF moved to base..base+0x7F."""
    return [chr(b) if b < 0x80 else chr(base + b - 0x80) for b in range(256)]


# The moved ranges straddle the borders that the conversion to UTF-8 treats
# apart: 2/3-byte forms, the surrogates' start and end, 3/4-byte forms, and
# the top code point.
WIDE_TABLES = [wide_table(base) for base in (0x780, 0x7C0, 0x800, 0xD7C0, 0xDFC0, 0xFFC0, 0x10FF80)]


class Text(str):
    pass


class Blob(bytes):
    pass


def check_str_form(data, text, precise):
    """decode(text) gives what decoding text's own UTF-8 gives, or the
    conversion's UnicodeEncodeError when text has a lone surrogate."""
    got = run_decode_str(text, precise)
    try:
        encoded = text.encode("utf-8")
    except UnicodeEncodeError:
        if got[:2] != ("err", UnicodeEncodeError):
            fail("str with a lone surrogate was not refused with UnicodeEncodeError", data,
                 text=text, got=got)
        return
    expected = run_decode(encoded, precise)
    if not same_outcome(got, expected):
        fail("decode of a str differs from decode of its UTF-8", data, text=text, kind=type(text).__name__,
             from_str=got, from_utf8=expected)


# ---------------------------------------------------------------------------
# Encoding

PRECISIONS = (None, 0, 1, 5, 10, 15, 17, -1)


def encode_options(selector):
    options = {
        "ensure_ascii": bool(selector & 1),
        "indent": (0, 0, 1, 2, 4, -1)[(selector >> 1) % 6],
        "sort_keys": bool(selector >> 4 & 1),
        "encode_html_chars": bool(selector >> 5 & 1),
        "escape_forward_slashes": bool(selector >> 6 & 1),
    }
    precision = PRECISIONS[(selector >> 7) % len(PRECISIONS)]
    if precision is not None:
        options["double_precision"] = precision
    return options


# A '/' after an even number of backslashes (none included).
UNESCAPED_SLASH = re.compile(r"(?<!\\)(?:\\\\)*/")


def written_precision(options):
    precision = options.get("double_precision", 10)
    return 15 if precision < 0 or precision > 15 else precision


def largest_float(value):
    largest = 0.0
    stack = [value]
    while stack:
        item = stack.pop()
        if type(item) is float:
            largest = max(largest, abs(item))
        elif type(item) is dict:
            stack.extend(item.values())
        elif type(item) is list:
            stack.extend(item)
    return largest


def check_encode(data, value, flags, options):
    has_float, has_surrogate, has_non_finite = flags
    try:
        text = quarl.encode(value, **options)
    except UnicodeEncodeError as error:
        if not has_surrogate:
            fail("encode raised UnicodeEncodeError without a lone surrogate", data, value=value,
                 options=options, error=error)
        return
    except OverflowError as error:
        if not has_non_finite:
            fail("encode raised OverflowError without a non-finite float", data, value=value,
                 options=options, error=error)
        if str(error) not in ("Invalid Inf value when encoding double", "Invalid Nan value when encoding double"):
            fail("encode refused a non-finite float with another message", data, error=error)
        return
    if has_surrogate or has_non_finite:
        fail("encode wrote a value it documents as refused", data, value=value, options=options, text=text)
    if type(text) is not str:
        fail("encode returned a %s" % type(text).__name__, data, options=options)

    if options.get("ensure_ascii", True) and not text.isascii():
        fail("ensure_ascii output is not ASCII", data, options=options, text=text)
    if options.get("encode_html_chars") and any(c in text for c in "<>&"):
        fail("encode_html_chars output holds < > or &", data, options=options, text=text)
    if options.get("escape_forward_slashes") and UNESCAPED_SLASH.search(text):
        fail("escape_forward_slashes output holds /", data, options=options, text=text)
    if options.get("indent", 0) <= 0 and "\n" in text:
        fail("compact output holds a newline", data, options=options, text=text)

    back = run_decode_str(text, True)
    if back[0] != "ok":
        if back[2] == RANGE_MESSAGE and has_float and largest_float(value) >= TOP_WRITTEN:
            return
        fail("encode output does not decode", data, value=value, options=options, text=text, error=back)
    back = back[1]

    # The text is plain JSON: the standard json module reads it as quarl does.
    try:
        reference = json.loads(text)
    except ValueError as error:
        fail("encode output is not valid JSON", data, options=options, text=text, error=error)
    if not same(reference, back):
        fail("json and quarl read encode's output differently", data, text=text, json=reference, quarl=back)

    sorted_keys = bool(options.get("sort_keys"))
    if has_float:
        precision = written_precision(options)
        absolute = 10.0 ** -precision

        def close(a, b):
            return abs(a - b) <= absolute + 2e-15 * abs(a)

        close.integers = precision == 0
        if not same(value, back, close, sorted_keys):
            fail("encode/decode round trip changed the value beyond the written precision", data,
                 value=value, options=options, text=text, back=back)
    elif not same(value, back, None, sorted_keys):
        fail("encode/decode round trip changed the value", data, value=value, options=options, text=text,
             back=back)

    # Writing what was read back gives the same text. Not with floats: the
    # double nearest a written decimal need not be nearest to it among the
    # texts of that many digits (1.000000000000000e+23 reads as the double
    # written 9.999999999999999e+22), and with no fraction digits floats come
    # back as ints.
    if has_float:
        return
    again = quarl.encode(back, **options)
    if again != text:
        fail("encode of the decoded output differs from the output", data, options=options, text=text,
             again=again)


# ---------------------------------------------------------------------------

WATCHED = (None, True, False, "", 0, 1, -1)


def counts():
    return [sys.getrefcount(obj) for obj in WATCHED]


def shared_counts_change(data):
    """How the reference counts of the interpreter's shared objects move
    over decoding data and encoding what it gives, with nothing kept."""
    before = counts()
    # The flag as 0 and 1, not False and True: the loop name would hold one.
    for precise in (0, 2):
        try:
            value = quarl.decode(data, precise)
        except ValueError:
            continue
        try:
            quarl.encode(value)
            quarl.encode(value, False, 15, True, True, True, 2)
        except (UnicodeEncodeError, OverflowError):
            pass
        del value
    after = counts()
    return {repr(obj): b - a for obj, a, b in zip(WATCHED, before, after) if a != b}


def check_document(data):
    fast = run_decode(data, False)
    precise = run_decode(data, True)

    flags = None
    for outcome in (fast, precise):
        if outcome[0] == "ok":
            flags = check_tree(outcome[1], data)

    # Both readers agree but for floats.
    if precise[0] == "err" and DIGITLESS_NUMBER.search(data):
        pass
    elif precise[0] == "ok":
        if fast[0] != "ok":
            fail("fast reader refused what the precise one read", data, precise=precise[1], fast=fast[2])
        if not same(precise[1], fast[1], any_float):
            fail("fast and precise readers differ beyond float rounding", data, precise=precise[1],
                 fast=fast[1])
    elif precise[2] == RANGE_MESSAGE:
        # The precise reader stops at the first out-of-range number; the
        # fast one reads it as infinity or zero and goes on, to a value or
        # to a later error.
        pass
    elif fast != precise:
        fail("fast and precise readers refuse differently", data, precise=precise, fast=fast)

    # The same text as str, in each conversion path.
    selector = zlib.crc32(data)
    try:
        utf8_text = data.decode("utf-8")
    except UnicodeDecodeError:
        utf8_text = None
        check_str_form(data, data.decode("utf-8", "surrogateescape"), True)
    else:
        for precise_flag in (False, True):
            got = run_decode_str(utf8_text, precise_flag)
            if not same_outcome(got, fast if not precise_flag else precise):
                fail("decode of the str differs from decode of the bytes", data, precise_float=precise_flag,
                     from_str=got, from_bytes=fast if not precise_flag else precise)
        check_str_form(data, Text(utf8_text), selector & 1)
        check_against_json(data, utf8_text, precise, fast)
    latin1 = data.decode("latin-1")
    check_str_form(data, latin1, True)
    check_str_form(data, latin1.translate(WIDE_TABLES[selector % len(WIDE_TABLES)]), selector >> 3 & 1)

    # Bytes subclass: read in place like bytes.
    got = run_decode(Blob(data), True)
    if not same_outcome(got, precise):
        fail("decode of a bytes subclass differs from bytes", data, subclass=got, plain=precise)

    # Encoding what was read.
    for outcome in (precise, fast):
        if outcome[0] == "ok":
            value = outcome[1]
            check_encode(data, value, flags, {})
            check_encode(data, value, flags, encode_options(selector >> 4))
            break


def TestOneInput(data):
    check_document(data)
    # A first call may fill a cache; a lost or extra reference moves the
    # counts on every call.
    if shared_counts_change(data) and shared_counts_change(data):
        fail("reference counts of shared objects changed", data, changes=shared_counts_change(data))


# ---------------------------------------------------------------------------
# The values target: Python objects built from the input go through encode.

class ANY:
    """Stands for a part whose text is not checked (malformed UTF-8 in
    bytes, which the two modes treat apart)."""


class Str(str):
    pass


class Int(int):
    pass


class Float(float):
    pass


class Dict(dict):
    pass


class List(list):
    pass


class Tuple(tuple):
    pass


class Record:
    """An object written as its public, non-callable attributes."""

    def method(self):
        return None


class WithToDict:
    def __init__(self, result):
        self.result = result

    def toDict(self):
        return self.result


ATTRIBUTE_NAMES = ("a", "b", "zz", "_hidden", "Z", "\u00e9")
EPOCH = datetime.datetime(1970, 1, 1)


class Model:
    """What encode must do with a generated value: the decoded tree it
    must give back (ANY inside where unchecked), or the exceptions it may
    raise; `must_fail` when one of those is certain."""

    def __init__(self):
        self.may_raise = set()
        self.must_fail = False
        self.floats = []
        self.deep = False

    def child(self):
        part = Model()
        part.deep = self.deep
        return part

    def merge(self, other):
        self.deep |= other.deep
        self.may_raise |= other.may_raise
        self.must_fail |= other.must_fail
        self.floats += other.floats

    def refuse(self, *kinds, certain=True):
        self.may_raise.update(kinds)
        if certain:
            self.must_fail = True


def gen_float(fdp):
    choice = fdp.ConsumeIntInRange(0, 3)
    if choice == 0:
        return struct.unpack("<d", fdp.ConsumeBytes(8).ljust(8, b"\0"))[0]
    if choice == 1:
        # Decimal-looking values with few digits: the rounding ties.
        return fdp.ConsumeIntInRange(-(10**9), 10**9) / 10.0 ** fdp.ConsumeIntInRange(0, 9)
    if choice == 2:
        return fdp.ConsumeRegularFloat()
    return fdp.ConsumeFloat()


def gen_bytes(fdp, model):
    raw = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 12))
    try:
        return raw, raw.decode("utf-8")
    except UnicodeDecodeError:
        # ASCII mode reads what it can of malformed UTF-8 (surrogates and
        # values past U+10FFFF included) and refuses the rest; pass-through
        # mode refuses it.
        model.refuse(OverflowError, UnicodeDecodeError, certain=False)
        return raw, ANY


def gen_key(fdp, model):
    """A dict key and the member name it gives."""
    choice = fdp.ConsumeIntInRange(0, 7)
    if choice <= 2:
        text = fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 6))
        if has_lone_surrogate(text):
            model.refuse(UnicodeEncodeError)
        return text, text
    if choice == 3:
        number = fdp.ConsumeIntInRange(-(2**70), 2**70)
        return number, str(number)
    if choice == 4:
        return (None, "None") if fdp.ConsumeBool() else (True, "True")
    if choice == 5:
        number = fdp.ConsumeRegularFloat()
        return number, str(number)
    if choice == 6:
        raw, name = gen_bytes(fdp, model)
        return raw, name
    return Str("k"), "k"


def gen_value(fdp, model, depth, budget):
    """A value and what decode(encode(value)) gives."""
    budget[0] -= 1
    container = depth < 40 and budget[0] > 0
    choice = fdp.ConsumeIntInRange(0, 21 if container else 11)
    if choice == 0:
        return None, None
    if choice == 1:
        flag = fdp.ConsumeBool()
        return flag, flag
    if choice == 2:
        number = fdp.ConsumeIntInRange(INT_MIN, INT_MAX)
        return number, number
    if choice == 3:
        number = fdp.ConsumeIntInRange(-(2**80), 2**80)
        if not INT_MIN <= number <= INT_MAX:
            model.refuse(OverflowError)
        return number, number
    if choice in (4, 5):
        number = gen_float(fdp)
        if not math.isfinite(number):
            model.refuse(OverflowError)
        model.floats.append(number)
        return (number, number) if choice == 4 else (Float(number), number)
    if choice == 6:
        text = fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 40))
        if has_lone_surrogate(text):
            model.refuse(UnicodeEncodeError)
        return text, text
    if choice == 7:
        text = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 80))
        return Str(text), text
    if choice == 8:
        return gen_bytes(fdp, model)
    if choice == 9:
        number = fdp.ConsumeIntInRange(-(2**31), 2**31)
        return Int(number), number
    if choice == 10:
        # Whole seconds since 1970 of the fields, microseconds dropped.
        seconds = fdp.ConsumeIntInRange(-62135596800, 253402300799)
        moment = EPOCH + datetime.timedelta(seconds=seconds, microseconds=fdp.ConsumeIntInRange(0, 999999))
        if fdp.ConsumeBool():
            return moment.date(), (moment.date() - EPOCH.date()).days * 86400
        return moment, seconds
    if choice == 11:
        number = decimal.Decimal(fdp.ConsumeIntInRange(-(10**12), 10**12)).scaleb(fdp.ConsumeIntInRange(-12, 4))
        model.floats.append(float(number))
        return number, float(number)
    count = fdp.ConsumeIntInRange(0, 6)
    if choice in (12, 13, 14, 15):
        items = [gen_value(fdp, model, depth + 1, budget) for _ in range(count)]
        values = [value for value, _ in items]
        expected = [want for _, want in items]
        wrap = (list, tuple, List, Tuple)[choice - 12]
        return wrap(values), expected
    if choice in (16, 17, 18):
        value = {} if choice != 18 else Dict()
        names = {}
        for _ in range(count):
            # A key given again would drop the earlier member, and with it
            # what that member made encode do: such keys are skipped.
            part = model.child()
            key, name = gen_key(fdp, part) if choice == 17 else (lambda t: (t, t))(
                fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 6)))
            member, want = gen_value(fdp, part, depth + 1, budget)
            if key in value:
                continue
            model.merge(part)
            value[key] = member
            names[key] = (name, want)
        expected = Keyed([names[key] for key in value], list(value))
        return value, expected
    if choice == 19:
        record = Record()
        members = {}
        for _ in range(count):
            name = ATTRIBUTE_NAMES[fdp.ConsumeIntInRange(0, len(ATTRIBUTE_NAMES) - 1)]
            part = model.child()
            member, want = gen_value(fdp, part, depth + 1, budget)
            if name in members:
                continue
            if not name.startswith("_"):
                model.merge(part)
            setattr(record, name, member)
            members[name] = want
        public = [name for name in dir(record) if not name.startswith("_") and name in members]
        return record, Keyed([(name, members[name]) for name in public], None)
    if choice == 20:
        if fdp.ConsumeBool():
            return WithToDict(fdp.ConsumeIntInRange(0, 9)), None
        part = model.child()
        inner, want = gen_value(fdp, part, depth + 1, budget)
        if not isinstance(inner, dict):
            # Anything but a dict from toDict is written as null.
            return WithToDict(inner), None
        model.merge(part)
        return WithToDict(inner), want
    # Nesting near the limit of 1024 levels, once per value: it is slow.
    if model.deep:
        return None, None
    model.deep = True
    levels = fdp.ConsumeIntInRange(1000, 1030)
    value = expected = 0
    for _ in range(levels):
        value, expected = [value], [expected]
    if depth + levels > 1024:
        model.refuse(OverflowError)
    return value, expected


class Keyed:
    """A dict's expected members, as (name, value) pairs in its order, with
    the keys themselves for sort_keys (None: sort by name)."""

    def __init__(self, members, keys):
        self.members = members
        self.keys = keys


def expected_tree(want, sort_keys, model):
    """The decoded tree encode's text must give; ANY for unchecked parts."""
    if want is ANY:
        return ANY
    if isinstance(want, Keyed):
        members = list(zip(want.keys, want.members)) if want.keys is not None else [
            (name, (name, value)) for name, value in want.members]
        if sort_keys:
            try:
                members.sort(key=lambda pair: pair[0])
            except TypeError:
                model.refuse(TypeError)
                return ANY
        result = {}
        for _, (name, value) in members:
            if name is ANY:
                return ANY
            # A repeated name keeps the last value, at the first's place.
            result[name] = expected_tree(value, sort_keys, model)
        return result
    if type(want) is list:
        return [expected_tree(item, sort_keys, model) for item in want]
    return want


def matches(expected, got, close):
    if expected is ANY:
        return True
    kind = type(expected)
    if kind is dict:
        return (type(got) is dict and list(expected) == list(got)
                and all(matches(expected[key], got[key], close) for key in expected))
    if kind is list:
        return type(got) is list and len(got) == len(expected) and all(
            matches(x, y, close) for x, y in zip(expected, got))
    if kind is float:
        return type(got) in (float, int) and close(expected, float(got))
    return kind is type(got) and expected == got


# Fixed point: a sign for a negative value, the whole digits without leading
# zeros, and one to fifteen fraction digits without trailing zeros but one.
FIXED_POINT = re.compile(r"-?(0|[1-9][0-9]*)\.(0|[0-9]*[1-9])")
WHOLE_ONLY = re.compile(r"-?(0|[1-9][0-9]*)")


def check_float_text(data, number, precision):
    """One float alone: its text as the README describes it."""
    options = {} if precision is None else {"double_precision": precision}
    digits = 10 if precision is None else (15 if precision < 0 or precision > 15 else precision)
    try:
        text = quarl.encode(number, **options)
    except OverflowError:
        if math.isfinite(number):
            fail("a finite float was refused", data, number=number)
        return
    if not math.isfinite(number):
        fail("a non-finite float was written", data, number=number, text=text)
    if abs(number) > 1e16:
        if text != "%.15e" % number:
            fail("exponent form differs from %.15e", data, number=number, text=text)
        return
    shape = WHOLE_ONLY if digits == 0 else FIXED_POINT
    if not shape.fullmatch(text) or (text.startswith("-") != (number < 0)):
        fail("float text has the wrong form", data, number=number, precision=precision, text=text)
    if digits and len(text.partition(".")[2]) > digits:
        fail("float text has more fraction digits than asked", data, number=number, text=text)
    # Rounded to the nearest text with that many digits, ties decided on the
    # double product of the fraction and the power of ten: off from the
    # exact value by at most half a unit in the last place, and the
    # rounding of that product.
    exact = decimal.Decimal(number)
    unit = decimal.Decimal(1).scaleb(-digits)
    fraction = abs(number) - math.floor(abs(number))
    slack = decimal.Decimal(math.ulp(fraction * 10.0**digits) if fraction else 0) * unit
    if abs(decimal.Decimal(text) - exact) > unit / 2 + slack:
        fail("float text is not the value rounded to its digits", data, number=number, precision=precision,
             text=text, exact=str(exact))


def check_values(data):
    fdp = atheris.FuzzedDataProvider(data)
    model = Model()
    value, want = gen_value(fdp, model, 0, [60])
    options = encode_options(fdp.ConsumeIntInRange(0, 2**16))
    sort_keys = bool(options.get("sort_keys"))
    expected = expected_tree(want, sort_keys, model)
    for number in model.floats[:4]:
        check_float_text(data, number, options.get("double_precision"))
    try:
        text = quarl.encode(value, **options)
    except tuple(model.may_raise):
        return
    if model.must_fail:
        fail("encode wrote a value it documents as refused", data, value=value, options=options, text=text,
             may_raise=model.may_raise)
    if type(text) is not str:
        fail("encode returned a %s" % type(text).__name__, data)
    if options.get("ensure_ascii", True) and not text.isascii():
        fail("ensure_ascii output is not ASCII", data, options=options, text=text)
    try:
        reference = json.loads(text)
    except ValueError as error:
        fail("encode output is not valid JSON", data, value=value, options=options, text=text, error=error)
    back = run_decode_str(text, True)
    if back[0] != "ok":
        # Lone surrogates from malformed UTF-8 bytes in ASCII mode come out
        # as \u escapes that the decoder refuses when unpaired.
        if back[2] == RANGE_MESSAGE and any(abs(number) >= TOP_WRITTEN for number in model.floats):
            pass
        elif not (back[2] == UNPAIRED_MESSAGE and ANY in model_contents(expected)):
            fail("encode output does not decode", data, value=value, options=options, text=text, error=back)
    elif not same(reference, back[1]):
        fail("json and quarl read encode's output differently", data, text=text, json=reference, quarl=back[1])
    precision = written_precision(options)

    def close(a, b):
        if math.isinf(b) and abs(a) >= TOP_WRITTEN:
            return (a > 0) == (b > 0)
        return abs(a - b) <= 10.0**-precision + 2e-15 * abs(a)

    if not matches(expected, reference, close):
        fail("encode wrote another value than documented", data, value=value, options=options, text=text,
             expected=expected)


def model_contents(tree):
    stack, seen = [tree], []
    while stack:
        item = stack.pop()
        if item is ANY:
            seen.append(ANY)
        elif type(item) is dict:
            stack.extend(item.values())
        elif type(item) is list:
            stack.extend(item)
    return seen


TARGETS = {"document": TestOneInput, "values": check_values}


def main():
    print("quarl module under test: %s" % quarl.__file__, file=sys.stderr)
    expected = os.environ.get("QUARL_FUZZ_EXPECT_MODULE")
    if expected and not os.path.realpath(quarl.__file__).startswith(os.path.realpath(expected)):
        sys.exit("quarl was imported from %s, not from %s" % (quarl.__file__, expected))
    # Python-level coverage of the checks, on top of the native counters
    # of an instrumented build: which outcome each input reached.
    for name, obj in list(globals().items()):
        if callable(obj) and getattr(obj, "__module__", None) == __name__ and hasattr(obj, "__code__"):
            if name not in ("main", "TestOneInput", "check_values"):
                atheris.instrument_func(obj)
    target = "document"
    argv = []
    for arg in sys.argv:
        if arg.startswith("--target="):
            target = arg.partition("=")[2]
        else:
            argv.append(arg)
    if target not in TARGETS:
        sys.exit("unknown target %r: one of %s" % (target, ", ".join(TARGETS)))
    atheris.Setup(argv, TARGETS[target])
    atheris.Fuzz()


if __name__ == "__main__":
    main()
