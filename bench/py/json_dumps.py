# json.dumps of a ~100 KB document, repeated.
import json
from fmt_doc import document

doc = document()
total = 0
REPS = 600
for _ in range(REPS):
    total += len(json.dumps(doc))
print(total // REPS, len(json.dumps(doc, separators=(",", ":"))))
