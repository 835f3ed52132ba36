# Which classes count as exception classes, when raised and when named in an
# except clause alone or in a tuple (tested in order, up to a match): chains
# of single bases at several depths, several bases with the exception base
# first, last or in the middle, native bases that are not exceptions, and
# plain classes.
class Plain:
    pass


class Other:
    pass


class E1(Exception):
    pass


class E2(E1):
    pass


class E3(E2):
    pass


class Last(Plain, E3):
    pass


class First(E2, Plain):
    pass


class Middle(Plain, KeyError, Other):
    pass


class DictBased(dict):
    pass


class Deep(Last):
    pass


classes = (E1, E2, E3, Last, First, Middle, Deep, Plain, DictBased, LookupError)
for cls in classes:
    try:
        raise cls()
    except BaseException as e:
        print(cls.__name__, "raised", type(e).__name__)
    except TypeError as e:
        print(cls.__name__, "raise TypeError", e)
for cls in classes:
    for clause in (cls, (Plain, cls), (cls, E1), (E1, cls)):
        try:
            try:
                raise E3()
            except clause:
                print(cls.__name__, "caught E3")
        except E3:
            print(cls.__name__, "let E3 through")
        except TypeError:
            print(cls.__name__, "except TypeError")
for cls in (Last, First, Middle, Deep):
    try:
        try:
            raise cls()
        except (Plain, Other):
            print(cls.__name__, "caught by a plain base")
        except BaseException as e:
            print(cls.__name__, "caught as", type(e).__name__)
    except TypeError:
        print(cls.__name__, "TypeError from the clause")
