"""Seed files for the fuzz targets: small Parquet files of many types and
encodings written by pyarrow, a few delimited texts, and the service's XML
replies with the constructs that have gone wrong in parsers before.

    make_corpus.py OUT   writes OUT/<target>/... for each target of fuzz/"""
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
os.makedirs(f'{out}/xml_replies', exist_ok=True)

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

replies = [
    b'<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>'
    b'<NextContinuationToken>t</NextContinuationToken><Contents><Key>a%20b%ZZ%</Key>'
    b'<Size>12</Size><LastModified>2024-01-02T03:04:05.678Z</LastModified></Contents>'
    b'<CommonPrefixes><Prefix>p%2F</Prefix></CommonPrefixes></ListBucketResult>',
    b'<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets><Bucket><Name>a</Name>'
    b'<CreationDate>2020-01-01T00:00:00+01:30</CreationDate></Bucket></Buckets>'
    b'</ListAllMyBucketsResult>',
    b'  \n<Error><Code>SlowDown</Code><Message>m</Message><Region>r</Region></Error>',
    b'<DeleteResult><Deleted><Key>k</Key></Deleted><Error><Key>&#10;&amp;</Key><Code>c</Code>'
    b'</Error></DeleteResult>',
    b'<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>'
    b'<SSEAlgorithm>aws:kms</SSEAlgorithm><KMSMasterKeyID>k</KMSMasterKeyID>'
    b'</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true</BucketKeyEnabled></Rule>'
    b'</ServerSideEncryptionConfiguration>',
    b'<InitiateMultipartUploadResult><UploadId>u</UploadId></InitiateMultipartUploadResult>',
    b'\n\n<CopyPartResult><ETag>"e"</ETag><LastModified>bad</LastModified></CopyPartResult>',
    b'<CompleteMultipartUploadResult><ETag>e</ETag></CompleteMultipartUploadResult>',
    b'<ListMultipartUploadsResult><EncodingType>url</EncodingType><Upload><Key>%</Key>'
    b'<UploadId>u</UploadId><Initiated>2024-13-45T99:99:99Z</Initiated></Upload>'
    b'</ListMultipartUploadsResult>',
    b'<!DOCTYPE x [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]><Error><Code>&b;</Code></Error>',
    b'<a>' * 3000 + b'</a>' * 3000,
    b'<?xml version="1.0"?><![CDATA[x]]><!-- c --><Error><Code>&#x110000;&#0;</Code></Error>',
]
for i, reply in enumerate(replies):
    with open(f'{out}/xml_replies/seed{i}', 'wb') as f:
        f.write(reply)
