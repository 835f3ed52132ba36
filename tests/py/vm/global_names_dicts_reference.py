# Names read by the same compiled instructions in turn with different dicts
# as globals (some made where a freed dict was): each read sees its own
# dict's names, then the builtins.
import gc


# One instruction run in turn with two dicts, one shadowing the builtin.
def eval_two_dicts():
    own_len = lambda s: "own len"
    code = compile("len('ab')", "<s>", "eval")
    d1, d2 = {}, {"len": own_len}
    eval("abs(-1)", d2)
    return [eval(code, d) for d in (d1, d2, d1, d2)]


print("eval two dicts", eval_two_dicts())


# Fresh dicts given to eval in turn: every other one is made where the one
# before the last was freed (the last may still be held for one more
# collection), and there a dict that lacks the name and one that has it take
# turns. The dicts between hold the name in another slot.
def eval_fresh_dicts(text, n):
    code = compile(text, "<s>", "eval")
    own_len = lambda s: "own len"
    got = [None] * n
    for i in range(n):
        gc.collect()
        if i % 2:
            d = {"w": 0, "y": 1, "z": 2, "v": 3, "len": own_len}
        elif i % 4:
            d = {"x": 0, "len": own_len}
        else:
            d = {"x": 0}
        got[i] = eval(code, d)
        d = None
    return got


print("eval dicts", eval_fresh_dicts("len('ab')", 24))
print("eval dicts", eval_fresh_dicts("(abs(-1), len('ab'))", 24))
