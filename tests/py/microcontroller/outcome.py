# show(f): prints what calling f gives ("ok" for None) or the exception it raised.
def show(f):
    try:
        r = f()
        print("ok" if r is None else r)
    except Exception as e:
        print(type(e).__name__, e)
