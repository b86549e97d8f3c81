# Are-we-fast-yet Json: a recursive-descent JSON parser written in the
# language itself (not the json module), reading a request document of a
# web UI toolkit, about 2.8 KB, into objects, arrays, strings, numbers and
# literals; line and column are tracked for the error messages.  Character
# by character string indexing, comparisons, small objects and lists.

ITERATIONS = 1400
# Values of each kind in the document (objects, arrays, strings, numbers,
# literals), the characters of its strings and of its numbers' texts, then
# where the parser stops in each of the bad documents.
EXPECTED = (42, 65, 87, 76, 30, 584, 276, 11, 6, 5, 2, 1, 4, 9)

TEXT = r'''{"head": {"requestCounter": 12, "cid": "3b1d4e2a",
"url": "/rap?startup=default"}, "operations": [["create", "w0",
"rwt.widgets.Button", {"parent": "w0", "style": ["PUSH"], "bounds": [0, 0,
120, 25.0], "text": "Item \"0\"\tdone"}], ["set", "w7", {"visible": false,
"enabled": true, "customVariant": null, "background": [254, 128, 5, 0.75],
"toolTip": "Line\nbreak \\ slash\/ A\u0041"}], ["listen", "w14",
{"Selection": true, "DefaultSelection": false, "MouseDown": false}], ["call",
"w21", "setFocus", {"args": [0.003, -0.5, 12345678, "xxx"],
"depth": {"a": {"b": {"c": [3, [3, [3]]]}}}}], ["destroy", "w28", {}],
["create", "w35", "rwt.widgets.Label", {"parent": "w1", "style": ["PUSH",
"BORDER"], "bounds": [15, -5, 125, 26.25], "text": "Item \"5\"\tdone"}],
["set", "w42", {"visible": true, "enabled": true, "customVariant": null,
"background": [249, 128, 30, 0.75],
"toolTip": "Line\nbreak \\ slash\/ A\u0041"}], ["listen", "w49",
{"Selection": true, "DefaultSelection": false, "MouseDown": true}], ["call",
"w6", "setFocus", {"args": [0.008, -0.5, 12345678, "xxx"],
"depth": {"a": {"b": {"c": [8, [8, [8]]]}}}}], ["destroy", "w13", {}],
["create", "w20", "rwt.widgets.Composite", {"parent": "w3",
"style": ["PUSH"], "bounds": [30, -10, 130, 27.5],
"text": "Item \"10\"\tdone"}], ["set", "w27", {"visible": false,
"enabled": true, "customVariant": null, "background": [244, 128, 55, 0.75],
"toolTip": "Line\nbreak \\ slash\/ A\u0041"}], ["listen", "w34",
{"Selection": true, "DefaultSelection": false, "MouseDown": false}], ["call",
"w41", "setFocus", {"args": [0.013000000000000001, -0.5, 12345678, "xxx"],
"depth": {"a": {"b": {"c": [13, [13, [13]]]}}}}], ["destroy", "w48", {}],
["create", "w5", "rwt.widgets.Shell", {"parent": "w5", "style": ["PUSH",
"BORDER"], "bounds": [45, -15, 135, 28.75], "text": "Item \"15\"\tdone"}],
["set", "w12", {"visible": false, "enabled": true, "customVariant": null,
"background": [239, 128, 80, 0.75],
"toolTip": "Line\nbreak \\ slash\/ A\u0041"}], ["listen", "w19",
{"Selection": true, "DefaultSelection": false, "MouseDown": true}], ["call",
"w26", "setFocus", {"args": [0.018000000000000002, -0.5, 12345678, "xxx"],
"depth": {"a": {"b": {"c": [18, [18, [18]]]}}}}], ["destroy", "w33", {}],
["create", "w40", "rwt.widgets.Button", {"parent": "w6", "style": ["PUSH"],
"bounds": [60, -20, 140, 30.0], "text": "Item \"20\"\tdone"}], ["set", "w47",
{"visible": true, "enabled": true, "customVariant": null, "background": [234,
128, 105, 0.75], "toolTip": "Line\nbreak \\ slash\/ A\u0041"}], ["listen",
"w4", {"Selection": true, "DefaultSelection": false, "MouseDown": false}],
["call", "w11", "setFocus", {"args": [0.023, -0.5, 12345678, "xxx"],
"depth": {"a": {"b": {"c": [23, [23, [23]]]}}}}]], "empty": [],
"nested": [[[]], {}], "numbers": [0, -1, 1.5, -2.25e+3, 7E2]}'''

BAD_TEXTS = ('{"a": [1, 2', '[1, 2,]', '{"a" 1}', '"\\x"', '-', '[tru]', '{"a": 1} 2')


class ParseException(Exception):
    def __init__(self, message, offset, line, column):
        Exception.__init__(self, "%s at %d:%d" % (message, line, column))
        self.offset = offset


class JsonValue:
    def is_object(self):
        return False

    def is_array(self):
        return False

    def is_string(self):
        return False

    def is_number(self):
        return False


class JsonObject(JsonValue):
    def __init__(self):
        self.names = []
        self.values = []
        self.table = {}

    def add(self, name, value):
        self.table[name] = len(self.names)
        self.names.append(name)
        self.values.append(value)

    def get(self, name):
        i = self.table.get(name)
        if i is None:
            return None
        return self.values[i]

    def is_object(self):
        return True


class JsonArray(JsonValue):
    def __init__(self):
        self.values = []

    def add(self, value):
        self.values.append(value)

    def is_array(self):
        return True


class JsonString(JsonValue):
    def __init__(self, string):
        self.string = string

    def is_string(self):
        return True


class JsonNumber(JsonValue):
    """Keeps the number's text, as written."""

    def __init__(self, string):
        self.string = string

    def is_number(self):
        return True


class JsonLiteral(JsonValue):
    def __init__(self, value):
        self.value = value


NULL = JsonLiteral("null")
TRUE = JsonLiteral("true")
FALSE = JsonLiteral("false")

DIGITS = "0123456789"
HEX_DIGITS = "0123456789abcdefABCDEF"
ESCAPES = {'"': '"', "/": "/", "\\": "\\", "b": "\b", "f": "\f", "n": "\n",
           "r": "\r", "t": "\t"}


class Parser:
    def __init__(self, string):
        self.input = string
        self.index = -1
        self.line = 1
        self.column = 0
        self.current = None
        self.capture_buffer = ""
        self.capture_start = -1

    def parse(self):
        self.read()
        self.skip_white_space()
        result = self.read_value()
        self.skip_white_space()
        if self.current is not None:
            raise self.error("Unexpected character")
        return result

    def read_value(self):
        c = self.current
        if c == "n":
            return self.read_literal("null", NULL)
        if c == "t":
            return self.read_literal("true", TRUE)
        if c == "f":
            return self.read_literal("false", FALSE)
        if c == '"':
            return self.read_string()
        if c == "[":
            return self.read_array()
        if c == "{":
            return self.read_object()
        if c == "-" or self.is_digit():
            return self.read_number()
        raise self.expected("value")

    def read_array(self):
        self.read()
        array = JsonArray()
        self.skip_white_space()
        if self.read_char("]"):
            return array
        while True:
            self.skip_white_space()
            array.add(self.read_value())
            self.skip_white_space()
            if not self.read_char(","):
                break
        if not self.read_char("]"):
            raise self.expected("',' or ']'")
        return array

    def read_object(self):
        self.read()
        obj = JsonObject()
        self.skip_white_space()
        if self.read_char("}"):
            return obj
        while True:
            self.skip_white_space()
            name = self.read_name()
            self.skip_white_space()
            if not self.read_char(":"):
                raise self.expected("':'")
            self.skip_white_space()
            obj.add(name, self.read_value())
            self.skip_white_space()
            if not self.read_char(","):
                break
        if not self.read_char("}"):
            raise self.expected("',' or '}'")
        return obj

    def read_name(self):
        if self.current != '"':
            raise self.expected("name")
        return self.read_string_internal()

    def read_literal(self, word, value):
        for ch in word:
            if not self.read_char(ch):
                raise self.expected("'" + ch + "'")
        return value

    def read_string(self):
        return JsonString(self.read_string_internal())

    def read_string_internal(self):
        self.read()
        self.start_capture()
        while self.current != '"':
            c = self.current
            if c == "\\":
                self.pause_capture()
                self.read_escape()
                self.start_capture()
            elif c is None or c < " ":
                raise self.expected("valid string character")
            else:
                self.read()
        string = self.end_capture()
        self.read()
        return string

    def read_escape(self):
        self.read()
        c = self.current
        if c == "u":
            code = 0
            for _ in range(4):
                self.read()
                if not self.is_hex_digit():
                    raise self.expected("hexadecimal digit")
                code = code * 16 + int(self.current, 16)
            self.capture_buffer += chr(code)
        elif c is not None and c in ESCAPES:
            self.capture_buffer += ESCAPES[c]
        else:
            raise self.expected("valid escape sequence")
        self.read()

    def read_number(self):
        self.start_capture()
        self.read_char("-")
        first = self.current
        if not self.read_digit():
            raise self.expected("digit")
        if first != "0":
            while self.read_digit():
                pass
        self.read_fraction()
        self.read_exponent()
        return JsonNumber(self.end_capture())

    def read_fraction(self):
        if not self.read_char("."):
            return False
        if not self.read_digit():
            raise self.expected("digit")
        while self.read_digit():
            pass
        return True

    def read_exponent(self):
        if not self.read_char("e") and not self.read_char("E"):
            return False
        if not self.read_char("+"):
            self.read_char("-")
        if not self.read_digit():
            raise self.expected("digit")
        while self.read_digit():
            pass
        return True

    def read_char(self, ch):
        if self.current != ch:
            return False
        self.read()
        return True

    def read_digit(self):
        if not self.is_digit():
            return False
        self.read()
        return True

    def skip_white_space(self):
        while self.is_white_space():
            self.read()

    def read(self):
        if self.current == "\n":
            self.line += 1
            self.column = 0
        self.index += 1
        self.column += 1
        if self.index < len(self.input):
            self.current = self.input[self.index]
        else:
            self.current = None

    def start_capture(self):
        self.capture_start = self.index

    def pause_capture(self):
        self.capture_buffer += self.input[self.capture_start:self.index]
        self.capture_start = -1

    def end_capture(self):
        captured = self.capture_buffer + self.input[self.capture_start:self.index]
        self.capture_buffer = ""
        self.capture_start = -1
        return captured

    def expected(self, what):
        if self.current is None:
            return self.error("Unexpected end of input")
        return self.error("Expected " + what)

    def error(self, message):
        return ParseException(message, self.index, self.line, self.column - 1)

    def is_white_space(self):
        c = self.current
        return c == " " or c == "\t" or c == "\n" or c == "\r"

    def is_digit(self):
        c = self.current
        return c is not None and c in DIGITS

    def is_hex_digit(self):
        c = self.current
        return c is not None and c in HEX_DIGITS


def tally(value, counts):
    """Adds `value` and everything in it to `counts`."""
    if value.is_object():
        counts[0] += 1
        for v in value.values:
            tally(v, counts)
    elif value.is_array():
        counts[1] += 1
        for v in value.values:
            tally(v, counts)
    elif value.is_string():
        counts[2] += 1
        counts[5] += len(value.string)
    elif value.is_number():
        counts[3] += 1
        counts[6] += len(value.string)
    else:
        counts[4] += 1


def main():
    result = None
    for _ in range(ITERATIONS):
        result = Parser(TEXT).parse()
        if not result.is_object() or not result.get("operations").is_array():
            return None
    counts = [0, 0, 0, 0, 0, 0, 0]
    tally(result, counts)
    for bad in BAD_TEXTS:
        try:
            Parser(bad).parse()
            return None
        except ParseException as e:
            counts.append(e.offset)
    return tuple(counts)


result = main()
if result is None:
    print("FAIL: a document was not parsed as it should be")
    raise SystemExit(1)
print("checksum", " ".join(str(n) for n in result))
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
