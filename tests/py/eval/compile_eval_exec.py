# compile, eval and exec: code objects, modes, the globals/locals arguments, errors.
c = compile('1+1', 'f', 'eval')
print(type(c), eval(c), exec(c))
c2 = compile('x = 5', 'f', 'exec')
print(exec(c2), eval(c2))
try:
    compile('1', 'f', 'bad')
except ValueError as e:
    print(e)
print(eval('x', {'x': 5}))
g = {}
exec('y = 3', g); print(g['y'])
g = {}; l = {}
exec('y = 4', g, l); print('y' in g, l['y'])
for bad in ([], 1):
    try:
        exec('1', bad)
    except TypeError as e:
        print('TypeError', e.args)
try:
    eval(1)
except TypeError as e:
    print(e)
print(eval(b'2*3'))
try:
    exec('1/0', {})
except ZeroDivisionError:
    print('ZeroDivisionError', 'g' in globals())
c3 = compile('def f(): return v\n', 'f', 'exec')
g1 = {'v': 1}; exec(c3, g1); f1 = g1['f']
g2 = {'v': 2}; exec(c3, g2)
print(f1())
exec(compile('1+2', 's', 'single')); exec(compile('None', 's', 'single'))
print(_)
try:
    eval('1 +')
except SyntaxError as e:
    print('SyntaxError')
