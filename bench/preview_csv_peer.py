"""Python peer of bench_preview_csv: writes the benchmark data and reads it the
way a Python program would, with the csv module and pyarrow.

  preview_csv_peer.py make DIR         writes DIR/data.csv and DIR/data.parquet
  preview_csv_peer.py csv FILE         csv module, same limits as the preview
  preview_csv_peer.py parquet FILE     pyarrow, 1,000 rows in batches of 128

The readers print one JSON line: seconds, cpu_seconds, peak_kib (whole process), base_kib
(peak before the measured work, after reading the file), rows.
"""
import csv
import io
import json
import random
import resource
import sys
import time

MAX_BYTES = 52428800
MAX_ROWS = 100000
CSV_ROWS = 100000
PARQUET_TARGET = 40 * 1048576


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def make(out):
    rng = random.Random(42)
    words = ['alpha', 'beta', 'gamma', 'delta', 'épsilon', 'zeta', 'ēta', 'theta', 'iota',
             'kappa', 'lambda', 'mu']
    lines = []
    remaining = MAX_BYTES
    for i in range(CSV_ROWS):
        quoted = '"' + ', '.join(rng.choice(words) for _ in range(rng.randint(3, 15))) + '"'
        if i % 10 == 0:
            quoted = '"she said ""' + rng.choice(words) + '"" twice"'
        cells = [str(i), f'{rng.random() * 1e6:.6f}', str(rng.randint(-10**9, 10**9)),
                 rng.choice(words), None, quoted, f'2024-{1 + i % 12:02d}-{1 + i % 28:02d}',
                 'true' if i % 3 else 'false', f'user{rng.randint(0, 99999)}@example.test',
                 None, '', f'{rng.random():.3e}']
        # Rows of varying length that add up to exactly the preview limit.
        left = CSV_ROWS - i
        want = remaining // left + (rng.randint(-200, 200) if left > 1 else remaining % left)
        fixed = len(','.join(c for c in cells if c is not None).encode()) + 2 + 2
        half = max(0, (want - fixed) // 2)
        texts = []
        for extra in (0, want - fixed - 2 * half):
            t = ''
            while len(t.encode()) < half + extra:
                t += rng.choice(words) + ' '
            while len(t.encode()) > half + extra:
                t = t[:-1]
            texts.append(t)
        cells[4], cells[9] = texts
        line = ','.join(cells) + '\r\n'
        remaining -= len(line.encode())
        lines.append(line)
    data = ''.join(lines).encode()
    assert len(data) == MAX_BYTES, len(data)
    with open(f'{out}/data.csv', 'wb') as f:
        f.write(data)

    import pyarrow as pa
    import pyarrow.parquet as pq
    n = 850_000
    table = pa.table({
        'id': pa.array(range(n), pa.int64()),
        'value': pa.array([rng.random() * 1000 for _ in range(n)], pa.float64()),
        'count': pa.array([rng.randint(0, 10**6) for _ in range(n)], pa.int32()),
        'name': pa.array([rng.choice(words) + str(rng.randint(0, 10**6)) for _ in range(n)]),
        'flag': pa.array([i % 7 == 0 for i in range(n)]),
        'at': pa.array([1_700_000_000_000_000 + i * 1_000_003 for i in range(n)],
                       pa.timestamp('us', tz='UTC')),
    })
    pq.write_table(table, f'{out}/data.parquet', compression='none', row_group_size=200_000)


def run_csv(path):
    with open(path, 'rb') as f:
        data = f.read()
    base = peak_kib()
    start = time.perf_counter()
    cpu_start = time.process_time()
    csv.field_size_limit(MAX_BYTES)
    text = data[:MAX_BYTES].decode('utf-8', 'replace')
    rows = []
    for row in csv.reader(io.StringIO(text, newline='')):
        if len(rows) == MAX_ROWS:
            break
        rows.append(row)
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    return {'seconds': seconds, 'cpu_seconds': cpu, 'peak_kib': peak_kib(), 'base_kib': base, 'rows': len(rows)}


def text_of(v):
    if v is None:
        return 'None'
    if isinstance(v, bool):
        return 'True' if v else 'False'
    if isinstance(v, float):
        return repr(v)
    return str(v)


def run_parquet(path):
    import pyarrow as pa
    import pyarrow.parquet as pq
    with open(path, 'rb') as f:
        data = f.read()
    base = peak_kib()
    start = time.perf_counter()
    cpu_start = time.process_time()
    pf = pq.ParquetFile(pa.BufferReader(data))
    schema = str(pf.schema_arrow)
    rows = [pf.schema_arrow.names]
    for batch in pf.iter_batches(batch_size=128, use_threads=False):
        for record in batch.to_pylist():
            rows.append([text_of(v) for v in record.values()])
            if len(rows) > 1000:
                break
        if len(rows) > 1000:
            break
    notice = f'Showing {len(rows) - 1:,} of {pf.metadata.num_rows:,} rows.'
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    assert schema and notice
    return {'seconds': seconds, 'cpu_seconds': cpu, 'peak_kib': peak_kib(), 'base_kib': base, 'rows': len(rows) - 1}


if __name__ == '__main__':
    command, arg = sys.argv[1], sys.argv[2]
    if command == 'make':
        make(arg)
    else:
        print(json.dumps({'csv': run_csv, 'parquet': run_parquet}[command](arg)))
