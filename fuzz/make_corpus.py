"""Seed files for the fuzz targets: small Parquet files of many types and
encodings written by pyarrow, and a few delimited texts."""
import datetime as dt
import decimal
import io
import os
import sys

import pyarrow as pa
import pyarrow.parquet as pq

out = sys.argv[1]
os.makedirs(f'{out}/parquet_preview', exist_ok=True)
os.makedirs(f'{out}/parse_table', exist_ok=True)

tables = {
    'flat': pa.table({'i': [1, None, 3], 's': ['a', None, 'ccc'], 'f': [0.5, None, 1e300],
                      'b': [True, False, None]}),
    'temporal': pa.table({
        'd': [dt.date(2024, 1, 1), None],
        'ts': pa.array([dt.datetime(2024, 1, 1, 1, 2, 3, 4), None], pa.timestamp('us', 'Europe/Berlin')),
        't': pa.array([dt.time(1, 2), None], pa.time64('us')),
        'dur': pa.array([dt.timedelta(seconds=5), None], pa.duration('ms')),
        'dec': pa.array([decimal.Decimal('1.25'), None], pa.decimal128(5, 2))}),
    'nested': pa.table({
        'l': pa.array([[1, 2], None, []], pa.list_(pa.int32())),
        'st': pa.array([{'x': 1, 'y': 'a'}, None, {'x': None, 'y': 'b'}]),
        'm': pa.array([[('k', 1)], [], None], pa.map_(pa.string(), pa.int64())),
        'dict': pa.array(['p', 'q', 'p']).dictionary_encode()}),
}
for name, table in tables.items():
    for compression in ('none', 'snappy', 'zstd'):
        for version in ('1.0', '2.6'):
            buf = io.BytesIO()
            pq.write_table(table, buf, compression=compression, version=version,
                           data_page_version='2.0' if version == '2.6' else '1.0',
                           row_group_size=2)
            with open(f'{out}/parquet_preview/{name}-{compression}-{version}.parquet', 'wb') as f:
                f.write(buf.getvalue())

texts = [b',a,b\r\nc,"d""e"\n\n', b';x;"y\ny";z\rq', b'\t"open', b',\xef\xbb\xbfh,\xff\xfe,\xe2\x82']
for i, text in enumerate(texts):
    with open(f'{out}/parse_table/seed{i}', 'wb') as f:
        f.write(text)
