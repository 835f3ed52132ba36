# re.search and re.sub over ~100 KB of text, repeated.
import re

words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
parts = []
x = 1
for i in range(18000):
    x = (x * 1103515245 + 12345) % 2147483648
    parts.append(words[x % 8])
text = " ".join(parts) + " needle42 end"
found = 0
for _ in range(1300):
    m = re.search(r"needle(\d+)", text)
    found += int(m.group(1))
p = re.compile(r"[dz]e[lt]ta")
total = 0
for _ in range(1300):
    total += len(p.sub("X", text))
print(len(text) > 100000, found, total, len(re.compile(" ").split(text)))
