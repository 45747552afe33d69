"""PersonName: a PN value with its three component groups."""

__all__ = ["PersonName"]


class PersonName:
    """A person name ("Yamada^Tarou=山田^太郎=やまだ^たろう"): str() gives the value
    as written; family_name, given_name, middle_name, name_prefix and
    name_suffix are the components of the alphabetic group; alphabetic,
    ideographic and phonetic are the three groups. Compares equal to another
    PersonName or a str of the same value."""

    __slots__ = ("_text",)

    def __init__(self, text=""):
        self._text = str(text)

    def _group(self, index):
        groups = self._text.split("=")
        return groups[index] if index < len(groups) else ""

    def _component(self, index):
        components = self._group(0).split("^")
        return components[index] if index < len(components) else ""

    alphabetic = property(lambda self: self._group(0))
    ideographic = property(lambda self: self._group(1))
    phonetic = property(lambda self: self._group(2))
    family_name = property(lambda self: self._component(0))
    given_name = property(lambda self: self._component(1))
    middle_name = property(lambda self: self._component(2))
    name_prefix = property(lambda self: self._component(3))
    name_suffix = property(lambda self: self._component(4))

    def components(self):
        """The groups present, as a tuple of strings."""
        return tuple(self._text.split("=")) if self._text else ()

    def __str__(self):
        return self._text

    def __repr__(self):
        return f"PersonName({self._text!r})"

    def __eq__(self, other):
        if isinstance(other, PersonName):
            return self._text == other._text
        if isinstance(other, str):
            return self._text == other
        return NotImplemented

    def __hash__(self):
        return hash(self._text)

    def __bool__(self):
        return bool(self._text)

    def __reduce__(self):
        return (PersonName, (self._text,))
