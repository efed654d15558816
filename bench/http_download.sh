#!/usr/bin/env bash
# http_download_file of a 1 GB file served by nginx on loopback beside `curl -o` of the same URL, in the
# same run, and the time ours spends in its final flush (curl -o does not flush at all). Prints the ratio
# (ours / curl) last; the target is at most 1.15 at a load below 3.
# Usage: bench/http_download.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
nginx=${NGINX:-/usr/sbin/nginx}
[ -x "$nginx" ] || { echo "no nginx at $nginx (scripts/install-deps installs it)" >&2; exit 1; }
mkdir -p "$work/www" "$work/nginx"
# nginx serves the file from worker processes without root's rights.
chmod a+rx "$work" "$work/www"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/www/data.bin"
chmod a+r "$work/www/data.bin"

# A port the OS picks, then handed to nginx.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

url="http://127.0.0.1:$port/data.bin"
# Same bytes first.
"$runner" http_download_file "{\"url\":\"$url\",\"localPath\":\"$work/ours.bin\"}" | jq -e .success > /dev/null
cmp "$work/ours.bin" "$work/www/data.bin"

flush_time http_download_file "$runner http_download_file '{\"url\":\"$url\",\"localPath\":\"$work/ours.bin\"}'"
print_load
compare ours "$runner http_download_file '{\"url\":\"$url\",\"localPath\":\"$work/ours.bin\"}' > /dev/null" \
  curl "curl -s -o $work/curl.bin $url"
