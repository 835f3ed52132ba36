# getlocale: the language tag and the encoding, a new tuple at every call.
import locale

a = locale.getlocale()
b = locale.getlocale()
print(a, a == ("en_US", "utf-8"), a == b, a is b, type(a[0]).__name__)
for call in (lambda: locale.getlocale(None), lambda: locale.getlocale(x=1)):
    try:
        call()
    except TypeError as e:
        print("TypeError", e)
