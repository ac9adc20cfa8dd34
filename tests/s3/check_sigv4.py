#!/usr/bin/env python3
"""The proxy's signature check against the worked example AWS publishes for
S3 (GET /test.txt with a Range header) and against what a real store
refuses: a wrong secret, a header changed after signing, a body other than
its hash, an x-amz- header left unsigned, a clock too far off, a missing
body hash. Ends with "N passed, N failed"."""

import datetime
import email.message
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4  # noqa: E402

KEY_ID = "AKIAIOSFODNN7EXAMPLE"
SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
SIGNATURE = "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"
NOW = datetime.datetime(2013, 5, 24, 0, 5, tzinfo=datetime.timezone.utc)


def headers(**changes):
    values = {
        "Host": "examplebucket.s3.amazonaws.com",
        "Range": "bytes=0-9",
        "x-amz-content-sha256": EMPTY,
        "x-amz-date": "20130524T000000Z",
        "Authorization": "AWS4-HMAC-SHA256 Credential=%s/20130524/us-east-1/s3/aws4_request,"
                         "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,Signature=%s"
                         % (KEY_ID, SIGNATURE),
    }
    values.update(changes)
    message = email.message.Message()
    for name, value in values.items():
        if value is not None:
            message[name] = value
    return message


def main():
    passed = failed = 0
    cases = [
        # (what, headers, body hash, secret, now, the refusal's code or None)
        ("the published example", headers(), EMPTY, SECRET, NOW, None),
        ("a wrong secret", headers(), EMPTY, SECRET + "x", NOW, "SignatureDoesNotMatch"),
        ("a header changed after signing", headers(Range="bytes=0-10"), EMPTY, SECRET, NOW,
         "SignatureDoesNotMatch"),
        ("a body other than its hash", headers(), "0" * 64, SECRET, NOW,
         "XAmzContentSHA256Mismatch"),
        ("an x-amz- header not signed", headers(**{"x-amz-meta-a": "1"}), EMPTY, SECRET, NOW,
         "AccessDenied"),
        ("a clock 20 minutes off", headers(), EMPTY, SECRET,
         NOW + datetime.timedelta(minutes=20), "RequestTimeTooSkewed"),
        ("no body hash", headers(**{"x-amz-content-sha256": None}), EMPTY, SECRET, NOW,
         "InvalidRequest"),
        ("another key id", headers(), EMPTY, SECRET, NOW, "InvalidAccessKeyId"),
    ]
    for what, given, body_hash, secret, now, code in cases:
        key_id = "AKIAOTHER" if what == "another key id" else KEY_ID
        got = sigv4.check("GET", "/test.txt", "", given, body_hash, key_id, secret, "us-east-1",
                          now=now)
        ok = (got is None) if code is None else (got is not None and got[1] == code)
        passed, failed = passed + ok, failed + (not ok)
        if not ok:
            print(f"FAIL {what}: {got}")
    # The query string as every store canonicalizes it: sorted, each name
    # and value encoded once, a name without a value given '='.
    for raw, want in (("uploads", "uploads="), ("uploadId=a%2Fb&partNumber=10",
                                                  "partNumber=10&uploadId=a%2Fb"),
                      ("list-type=2&prefix=a%20b~", "list-type=2&prefix=a%20b~")):
        ok = sigv4.canonical_query(raw) == want
        passed, failed = passed + ok, failed + (not ok)
        if not ok:
            print(f"FAIL query {raw!r}: {sigv4.canonical_query(raw)!r}, want {want!r}")
    # The path encoded once from its decoded form: '~' kept, upper-case
    # hex, '/' kept, everything else outside the unreserved set escaped.
    for raw, want in (("/b/a%7Eb/c d+e", "/b/a~b/c%20d%2Be"), ("/b/%c3%bc=&", "/b/%C3%BC%3D%26")):
        ok = sigv4.canonical_uri(raw) == want
        passed, failed = passed + ok, failed + (not ok)
        if not ok:
            print(f"FAIL path {raw!r}: {sigv4.canonical_uri(raw)!r}, want {want!r}")
    print(f"sigv4: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
