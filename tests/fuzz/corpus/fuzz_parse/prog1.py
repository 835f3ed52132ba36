def f(a, b=2, *args, c, **kw):
    '''doc'''
    return a + b

class C(object):
    @property
    def p(self):
        return lambda y: y ** 2
