# An exception raised while another is handled prints both tracebacks,
# joined by the "During handling" line. Console output, hence the .exp file.


def parse(text):
    if not text.isdigit():
        raise ValueError("not a number: " + text)
    return text


def convert(text):
    try:
        return parse(text)
    except ValueError:
        return {}[text]


def run():
    convert("abc")


print("start")
run()
