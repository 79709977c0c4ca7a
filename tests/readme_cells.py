"""The README's code blocks, and how a figure it shows is read: to the digits
shown, shared by the README tests; the README's reference files under docs/ are
read alike."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
BLOCKS = re.findall(r"^```(\w+)\n(.*?)^```", README, flags=re.S | re.M)

# the README and each file under docs/, by their paths from the project folder
TEXTS = {"README.md": README}
TEXTS.update((path.relative_to(ROOT).as_posix(), path.read_text())
             for path in sorted((ROOT / "docs").rglob("*.md")))

# a link between the files, `[words](target)`, reads as its words; an anchor, as nothing
LINK = re.compile(r"\[([^\[\]]+)\]\((?:https?://|#|\.{1,2}/|docs/|[\w.-]+\.md)[^)\s]*\)")
ANCHOR = re.compile(r'<a id="[^"]*"></a>')

# a print statement of a Python block, with what its comment says it prints: the
# comment up to the first ": " (what follows is a gloss); "..." marks digits left off
PRINT_LINE = re.compile(r"^print\(.*\)\s*(?:#\s*(.*?))?\s*$")
DECIMAL = re.compile(r"-?\d+\.\d+")
TOKEN = re.compile(r"-?\d+\.\d+|\w+")


def as_read(markdown):
    """The text as a reader reads it: links as their words, anchors left out, and
    line breaks as blanks (the lines are wrapped)."""
    return " ".join(ANCHOR.sub("", LINK.sub(r"\1", markdown)).split())


READ = {path: as_read(text) for path, text in TEXTS.items()}


def readme_says(text, file="README.md"):
    """Whether the README, or the file under docs/ named, holds this text."""
    return as_read(text) in READ[file]


def files_saying(text):
    """The files, of the README and those under docs/, that hold this text."""
    return [path for path, read in READ.items() if as_read(text) in read]


def blocks(language, file="README.md"):
    """The code blocks of this language in the README, or in the file under docs/ named."""
    found = BLOCKS if file == "README.md" else re.findall(
        r"^```(\w+)\n(.*?)^```", TEXTS[file], flags=re.S | re.M)
    return [body for lang, body in found if lang == language]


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
