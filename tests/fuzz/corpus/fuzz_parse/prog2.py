try:
    raise ValueError('e') from None
except (ValueError, KeyError) as e:
    pass
finally:
    del e
with open('f') as a, open('g') as b:
    pass
