# JSON dumps and loads of a document of a few KiB: a list of sensor records
# (ints, strings, booleans, None, nested lists and dicts), written and read
# back repeatedly.

EXPECTED = 11957699

import json


def make_document():
    names = ["temp", "humidity", "pressure", "light", "sound", "motion"]
    records = []
    for i in range(40):
        records.append({
            "id": i,
            "name": names[i % len(names)] + "-" + str(i),
            "ok": i % 3 != 0,
            "note": None if i % 4 else "needs \"calibration\"\n",
            "samples": [i * 7 % 101, i * 13 % 97, -i, i * i],
            "where": {"room": "lab %d" % (i % 5), "shelf": i % 2},
        })
    return {"device": "sprig", "version": 3, "records": records}


def main():
    doc = make_document()
    acc = 0
    for i in range(2000):
        text = json.dumps(doc)
        back = json.loads(text)
        acc += len(text) + len(back["records"]) + back["records"][i % 40]["samples"][3]
    if back != doc:
        return -1
    compact = json.dumps(doc, separators=(",", ":"))
    return acc + len(compact)


# Repeated so that a run takes about a second of CPython time.
REPEAT = 5
for _ in range(REPEAT):
    result = main()
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
