# Shared by the data-format benchmarks: a ~100 KB document of records. Run as a
# program it formats the document as text: repr, %-formatting and f-strings.
def document():
    records = []
    for i in range(900):
        records.append({
            "id": i,
            "name": "record number %d" % i,
            "score": (i % 17) * 0.5,
            "tags": ["t%d" % (i % 7), "u%d" % (i % 11), "cafe"],
            "active": i % 3 == 0,
            "parent": None if i % 5 else i // 5,
            "nested": {"depth": [i, [i + 1, [i + 2]]], "text": "line\nbreak \"quoted\""},
        })
    return {"records": records, "count": len(records)}


if __name__ == "__main__":
    total = 0
    for rnd in range(215):
        doc = document()
        text = repr(doc)
        lines = ["%5d %-24s %6.1f %s" % (r["id"], r["name"], r["score"], ",".join(r["tags"])) for r in doc["records"]]
        rows = [f"{r['id']:>6}|{r['name']:^30}|{r['active']!s:<6}|{r['parent']}" for r in doc["records"]]
        total += len(text) + len("\n".join(lines)) + sum(len(x) for x in rows)
    print(total, len(text), lines[-1], rows[-1])
