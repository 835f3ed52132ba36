# json.dumps of a ~100 KB document, repeated.
import json
from fmt_doc import document

doc = document()
total = 0
for _ in range(200):
    total += len(json.dumps(doc))
print(total // 200, len(json.dumps(doc, separators=(",", ":"))))
