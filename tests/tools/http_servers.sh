#!/usr/bin/env bash
# The web servers of the HTTP tests, on 127.0.0.1 of the build machine, which CTest starts
# before those tests and stops after them (the HttpServers fixture), so that the Linux tests
# and the Windows tests under Wine meet the same real servers:
#
#   tests/tools/http_servers.sh start|stop FOLDER
#
# start makes FOLDER anew: a CA and a server certificate made with openssl (ca.pem, for
# --ca-file), nginx at free ports with a generated configuration, serving FOLDER/www over
# HTTP/1.1 and over HTTPS with HTTP/2, its access log in FOLDER/access.log ("METHOD URI STATUS
# PROTOCOL CONNECTION"); and tests/tools/fault_server.py on FOLDER/www, its state and log in
# FOLDER/fault. Last it writes FOLDER/ports: "HTTP HTTPS FAULT". Without nginx, openssl or
# python3 it starts nothing and writes no ports: the tests skip. stop ends both servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
nginx=/usr/sbin/nginx

say() { echo "http_servers: $*" >&2; }

[[ $# -eq 2 && ( "$1" == start || "$1" == stop ) ]] || { say "usage: http_servers.sh start|stop FOLDER"; exit 2; }
folder=$(realpath -m "$2")

stop() {
  if [[ -f "$folder/nginx.conf" && -f "$folder/nginx.pid" ]]; then
    "$nginx" -p "$folder" -e "$folder/nginx-error.log" -c "$folder/nginx.conf" -s stop 2>/dev/null || true
  fi
  # The fault server ends by itself once its port file is gone.
  rm -f "$folder/fault/port" "$folder/ports"
}

if [[ "$1" == stop ]]; then
  stop
  exit 0
fi

stop
rm -rf "$folder"
mkdir -p "$folder/www" "$folder/tmp" "$folder/fault"
if [[ ! -x "$nginx" ]] || ! command -v openssl python3 > /dev/null; then
  say "nginx, openssl or python3 is missing: no servers, the HTTP tests skip"
  exit 0
fi

cd "$folder"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
{
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext
} > openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }

# nginx at free ports: tried at random ones until it starts. /up/ on HTTP redirects to
# /downgrade/ on HTTPS, which redirects back to HTTP: a redirect from https to http.
user=
[[ $(id -u) -ne 0 ]] || user="user root;"
http=0
for attempt in $(seq 20); do
  port=$((20000 + RANDOM % 30000))
  cat > nginx.conf <<EOF
$user
worker_processes 2;
pid $folder/nginx.pid;
error_log $folder/nginx-error.log;
events { worker_connections 1024; }
http {
  client_body_temp_path $folder/tmp; proxy_temp_path $folder/tmp; fastcgi_temp_path $folder/tmp;
  uwsgi_temp_path $folder/tmp; scgi_temp_path $folder/tmp;
  default_type application/octet-stream;
  log_format counted '\$request_method \$uri \$status \$server_protocol \$connection';
  access_log $folder/access.log counted;
  server {
    listen 127.0.0.1:$port;
    root $folder/www;
    location /up/ { rewrite ^/up/(.*)\$ https://localhost:$((port + 1))/downgrade/\$1 redirect; }
  }
  server {
    listen 127.0.0.1:$((port + 1)) ssl http2;
    ssl_certificate $folder/server.pem;
    ssl_certificate_key $folder/server.key;
    root $folder/www;
    location /downgrade/ { rewrite ^/downgrade/(.*)\$ http://127.0.0.1:$port/\$1 redirect; }
  }
}
EOF
  if "$nginx" -p "$folder" -e "$folder/nginx-error.log" -c "$folder/nginx.conf" < /dev/null > /dev/null 2>&1; then
    http=$port
    break
  fi
done
[[ $http -ne 0 ]] || { say "nginx did not start: $(tail -n 2 nginx-error.log)"; exit 1; }

python3 "$here/fault_server.py" "$folder/www" "$folder/fault" < /dev/null > /dev/null 2>&1 &
for attempt in $(seq 100); do
  [[ -f fault/port ]] && break
  sleep 0.05
done
[[ -f fault/port ]] || { stop; say "the fault server did not start"; exit 1; }
echo "$http $((http + 1)) $(cat fault/port)" > ports.tmp
mv ports.tmp ports
say "nginx at $http (HTTP) and $((http + 1)) (HTTPS), the fault server at $(cat fault/port)"
