# json.loads of a ~100 KB document, repeated.
import json
from fmt_doc import document

text = json.dumps(document())
n = 0
for _ in range(560):
    n += len(json.loads(text)["records"])
print(len(text) > 100000, n)
