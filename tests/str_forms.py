"""Values whose str() is a str subclass, or another text than their own characters."""


class SelfStr(str):
    """A str subclass whose __str__ returns the object itself."""

    def __str__(self):
        return self


class Shows:
    """An object whose str() is SelfStr(text)."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return SelfStr(self.text)


class Renamed(str):
    """A str subclass whose str() is `shown`, not its own characters."""

    def __new__(cls, chars, shown):
        obj = super().__new__(cls, chars)
        obj.shown = shown
        return obj

    def __str__(self):
        return self.shown


class NotText:
    """An object whose __str__ returns no str: str() of it is a TypeError."""

    def __str__(self):
        return 5


NOT_TEXT_MESSAGE = "__str__ returned non-string (type int)"


def text_marks(known, values):
    """Marks by Python's own str(): 1 where a value's text form is no key's text form."""
    texts = {str(k) for k in known}
    return [int(str(v) not in texts) for v in values]


# (stored categories, payload values, expected marks): membership by Python's str().
STR_SUBCLASS_CASES = {
    "str subclass whose str is itself": (["q"], [SelfStr("q"), SelfStr("r")], [0, 1]),
    "object whose str is such a subclass": (["q"], [Shows("q"), Shows("r")], [0, 1]),
    "stored keys of both kinds": ([SelfStr("q"), Shows("r")], ["q", "r", "s"], [0, 0, 1]),
    "subclass keys against subclass values": ([SelfStr("q")], [Shows("q"), SelfStr("q"), Shows("p")], [0, 0, 1]),
    "str subclass whose str is another text": (["z"], [Renamed("a", "z"), Renamed("z", "a"), "a"], [0, 1, 1]),
    "stored key whose str is another text": ([Renamed("a", "z")], ["z", "a"], [0, 1]),
    "str returning a subclass of another text": (["z"], [Renamed("a", SelfStr("z"))], [0]),
}
