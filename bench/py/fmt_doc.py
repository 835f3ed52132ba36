# Shared by the data-format benchmarks: a ~100 KB document of records.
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
