"""SMTP sink of the tests: an aiosmtpd server on 127.0.0.1 and a free port.

It writes the port it got to --port-file once it listens, appends one JSON line per
SMTP event (connect, ehlo, auth, mail, rcpt, data) to <dir>/events.jsonl and stores
every message it accepts as <dir>/message-NNN.json: the envelope, the raw data and the
message as Python's email package reads it (decoded headers, each leaf part's decoded
bytes), so the C++ tests compare what a mail reader would see.

Modes: refuse one recipient with 550; answer 451 to the first N transactions at RCPT
or after the data; drop the connection after taking the data without answering;
offer STARTTLS or speak TLS from the first byte; accept AUTH for one user/password.
It ends by itself when the process that started it is gone.
"""

import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import email.utils
import json
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(partial, path)


def describe(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    headers = []
    for name, value in message.items():
        headers.append([name, str(value)])
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset() or "",
            "disposition": part.get_content_disposition() or "",
            "filename": part.get_filename() or "",
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            "content_b64": base64.b64encode(payload).decode("ascii"),
        })
    # Display names are decoded as RFC 2047 says, ignoring the blanks between adjacent
    # encoded words; the default policy's address parser keeps them.
    plain = email.message_from_bytes(raw, policy=email.policy.compat32)
    addresses = {}
    for field in ("From", "To"):
        values = [v.replace("\r\n", "").replace("\n", "") for v in plain.get_all(field, [])]
        addresses[field] = [
            {"name": str(email.header.make_header(email.header.decode_header(name))), "address": address}
            for name, address in email.utils.getaddresses(values)
        ]
    return {
        "headers": headers,
        "subject": str(message["Subject"] or ""),
        "from": addresses["From"],
        "to": addresses["To"],
        "defects": [type(d).__name__ for d in message.defects],
        "parts": parts,
    }


class Sink:
    def __init__(self, args):
        self.args = args
        self.stored = 0
        self.tempfails = 0
        self.events = open(os.path.join(args.dir, "events.jsonl"), "a", encoding="utf-8")

    def event(self, kind, **fields):
        fields["event"] = kind
        self.events.write(json.dumps(fields) + "\n")
        self.events.flush()

    def temporary_failure(self, stage):
        if self.args.tempfail_stage != stage or self.tempfails >= self.args.tempfail:
            return False
        self.tempfails += 1
        return True

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.event("ehlo", hostname=hostname, tls=server._tls_protocol is not None)
        if self.args.auth_user is None:
            # aiosmtpd offers AUTH after STARTTLS even with no mechanism left.
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.event("mail", address=address, options=options)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.event("rcpt", address=address)
        if address == self.args.refuse:
            return "550 5.1.1 Mailbox unavailable"
        if self.temporary_failure("rcpt"):
            return "451 4.7.1 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        self.event("data", size=len(raw))
        if self.temporary_failure("data"):
            return "451 4.3.0 Try again later"
        self.stored += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "authenticated_as": session.auth_data or "",
            "raw_b64": base64.b64encode(raw).decode("ascii"),
        }
        record.update(describe(raw))
        write_atomically(os.path.join(self.args.dir, "message-%03d.json" % self.stored), json.dumps(record))
        if self.args.drop_after_data:
            # The message is taken but the client never hears so: it cannot know.
            server.transport.abort()
        return "250 Message accepted"

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user = auth_data.login.decode("utf-8", "replace")
        ok = user == self.args.auth_user and auth_data.password.decode("utf-8", "replace") == self.args.auth_password
        self.event("auth", mechanism=mechanism, user=user, success=ok)
        # handled=False: aiosmtpd answers the failure itself (535).
        return AuthResult(success=ok, handled=False, auth_data=user if ok else None)


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(cert, key)
    return context


async def watch_parent(parent):
    while os.getppid() == parent:
        await asyncio.sleep(0.5)
    os._exit(0)


async def serve(args):
    sink = Sink(args)
    loop = asyncio.get_running_loop()
    starttls = tls_context(args.cert, args.key) if args.starttls else None
    implicit = tls_context(args.cert, args.key) if args.implicit_tls else None
    options = {"hostname": "sink.test", "decode_data": False, "tls_context": starttls, "loop": loop}
    if args.auth_user is not None:
        options.update(authenticator=sink.authenticate, auth_require_tls=False)
    else:
        options.update(auth_exclude_mechanism=["LOGIN", "PLAIN"])

    def connection():
        sink.event("connect")
        return SMTP(sink, **options)

    server = await loop.create_server(connection, "127.0.0.1", 0, ssl=implicit)
    write_atomically(args.port_file, str(server.sockets[0].getsockname()[1]))
    await asyncio.gather(server.serve_forever(), watch_parent(os.getppid()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--refuse", default="")
    parser.add_argument("--tempfail", type=int, default=0)
    parser.add_argument("--tempfail-stage", choices=["rcpt", "data"], default="rcpt")
    parser.add_argument("--drop-after-data", action="store_true")
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth-user")
    parser.add_argument("--auth-password")
    args = parser.parse_args()
    # aiosmtpd's own warnings (deprecations inside its AUTH code) are noise in test output.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    if (args.starttls or args.implicit_tls) and not (args.cert and args.key):
        parser.error("TLS needs --cert and --key")
    asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
