#!/usr/bin/env bash
# Builds and starts the stand-ins for the outside services that the tests use, for
# trying the console by hand without the real ones: EFI and Banco do Brasil
# (fake_billing, HTTPS with a certificate authority of its own), the city's NFS-e web
# service (fake_nfse_city, authorises every note) and a mail server that keeps what it
# gets (smtp_sink.py). Points the Carvomel.ini of the installation that scripts/run.sh
# uses (var/home) at them, with test credentials, payee and issuer, and runs until
# Ctrl+C, which stops them. Start it before the console: the console reads Carvomel.ini
# when it starts. What the fakes got: var/fakes/*.log and var/fakes/mail/message-*.json.
# Usage: scripts/fakes.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target fake_billing fake_nfse_city

fakes="$root/var/fakes"
home="$root/var/home"
rm -rf "$fakes"
mkdir -p "$fakes/mail" "$home"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 0' INT TERM

# Waits until the check (the rest of the arguments) holds, while the process lives.
wait_until() {
  local pid=$1 what=$2
  shift 2
  for _ in $(seq 300); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { echo "$what terminou ao iniciar (veja $fakes)" >&2; exit 1; }
    sleep 0.1
  done
  echo "$what não iniciou (veja $fakes)" >&2
  exit 1
}
has_lines() { [ "$(wc -l < "$1")" -ge "$2" ]; }

# Its certificate authority is made with openssl, whose progress goes to billing.err.
"$root/build/tests/support/fake_billing" > "$fakes/billing.log" 2> "$fakes/billing.err" &
pids+=($!)
# Its first ten lines are the Carvomel.ini lines that point at it.
wait_until $! "fake_billing" has_lines "$fakes/billing.log" 10
"$root/build/tests/support/fake_nfse_city" > "$fakes/city.log" 2> "$fakes/city.err" &
pids+=($!)
wait_until $! "fake_nfse_city" has_lines "$fakes/city.log" 1
# Debian's interpreter, where python3-aiosmtpd is, whatever python3 the PATH finds.
/usr/bin/python3 "$root/tests/support/smtp_sink.py" --dir "$fakes/mail" --port-file "$fakes/mail/port" \
  2> "$fakes/mail.err" &
pids+=($!)
wait_until $! "smtp_sink.py" test -s "$fakes/mail/port"

# The keys of Carvomel.ini set here; every other line of the file stays as it is.
{
  head -n 10 "$fakes/billing.log"
  cat <<'INI'
[EFI]
ClientId=teste
ClientSecret=teste
[BoletoBB]
ClientId=teste
ClientSecret=teste
DeveloperKey=teste
Convenio=1234567
Nome=ZANTOR SISTEMAS LTDA
CnpjCpf=11222333000181
Agencia=1234
AgenciaDigito=5
Conta=123456
ContaDigito=7
Logradouro=Rua Teste, 100
Bairro=Centro
Cidade=Teresina
Cep=64000000
Uf=PI
Telefone=8632221000
[Issuer]
Cnpj=11222333000181
InscricaoMunicipal=123456
RazaoSocial=ZANTOR SISTEMAS LTDA
NomeFantasia=ZANTOR SISTEMAS
Endereco=Rua Teste
Numero=100
Bairro=Centro
Cep=64000000
Municipio=Teresina
Uf=PI
Telefone=8632221000
INI
  echo "[NFSe]"
  echo "UrlHomologacao=$(head -n 1 "$fakes/city.log")"
} > "$fakes/Carvomel.ini"
/usr/bin/python3 - "$home/Carvomel.ini" "$fakes/Carvomel.ini" <<'PY'
import os, re, sys
target, changes = sys.argv[1], sys.argv[2]
wanted, section = {}, None
for line in open(changes, encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("["):
        section = line.strip("[]")
        wanted.setdefault(section, {})
    elif "=" in line:
        key, value = line.split("=", 1)
        wanted[section][key] = value
lines = open(target, encoding="utf-8").read().splitlines() if os.path.exists(target) else []
out, section, done = [], None, set()
def rest(section):
    return [f"{k}={v}" for k, v in wanted.get(section, {}).items() if (section, k.lower()) not in done]
for line in lines:
    header = re.match(r"\s*\[(.*)\]\s*$", line)
    if header:
        out += rest(section)
        section = header.group(1)
    else:
        key = line.split("=", 1)[0].strip()
        match = next((k for k in wanted.get(section, {}) if k.lower() == key.lower()), None)
        if "=" in line and match:
            line = f"{match}={wanted[section][match]}"
            done.add((section, match.lower()))
    out.append(line)
out += rest(section)
for name, keys in wanted.items():
    if not any(re.match(rf"\s*\[{re.escape(name)}\]\s*$", l) for l in lines):
        out.append(f"[{name}]")
        out += [f"{k}={v}" for k, v in keys.items()]
with open(target + ".tmp", "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
os.replace(target + ".tmp", target)
PY

cat <<EOF
Serviços de teste no ar; $home/Carvomel.ini aponta para eles.
  EFI e Banco do Brasil: $(sed -n 2p "$fakes/billing.log" | cut -d= -f2)   (pedidos em $fakes/billing.log)
  NFS-e da prefeitura:   $(head -n 1 "$fakes/city.log")
  e-mail (SMTP):         127.0.0.1, porta $(cat "$fakes/mail/port"), sem TLS, SSL nem senha   (mensagens em $fakes/mail)
Abra o console em outro terminal (scripts/run.sh). Ctrl+C aqui encerra os serviços de teste.
EOF
wait
