x = [i * i for i in range(10) if i % 2]
print(x, {k: v for k, v in zip('ab', (1, 2))})
