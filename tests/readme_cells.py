"""The README's code blocks, and how a figure it shows is read: to the digits
shown, shared by the README tests."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
BLOCKS = re.findall(r"^```(\w+)\n(.*?)^```", README, flags=re.S | re.M)

# a print statement of a Python block, with what its comment says it prints: the
# comment up to the first ": " (what follows is a gloss); "..." marks digits left off
PRINT_LINE = re.compile(r"^print\(.*\)\s*(?:#\s*(.*?))?\s*$")
DECIMAL = re.compile(r"-?\d+\.\d+")
TOKEN = re.compile(r"-?\d+\.\d+|\w+")


def readme_says(text):
    """Whether the README holds this text; its lines are wrapped, so line breaks
    read as blanks on both sides."""
    return " ".join(text.split()) in " ".join(README.split())


def blocks(language):
    return [body for lang, body in BLOCKS if lang == language]


def printed_figures():
    """What each print statement of the Python blocks shows, in the order they run
    (None where the line shows nothing)."""
    shown = []
    for body in blocks("python"):
        for line in body.splitlines():
            match = PRINT_LINE.match(line)
            if match:
                comment = match.group(1)
                shown.append(comment.split(": ")[0] if comment else None)
    return shown


def half_a_unit(shown):
    """Half a unit of the last digit of a decimal as written."""
    return 0.5 * 10.0 ** -len(shown.split(".")[1])


def disagreements(printed, shown):
    """Where printed text and the figures the README shows for it differ: words and
    whole numbers exactly, decimals by more than half a unit of their last shown digit."""
    got, want = TOKEN.findall(printed), TOKEN.findall(shown)
    if len(got) != len(want):
        return [(printed, shown)]
    wrong = []
    for g, w in zip(got, want):
        if DECIMAL.fullmatch(w):
            if not (DECIMAL.fullmatch(g) and abs(float(g) - float(w)) <= half_a_unit(w)):
                wrong.append((g, w))
        elif g != w:
            wrong.append((g, w))
    return wrong
