#!/usr/bin/env bash
# Installs what is missing, builds, makes the program folder complete (the
# setup wizard's installation kit), prepares a local PostgreSQL cluster with
# the service's database (what is missing of it) and runs the service in the
# foreground. Stop it with Ctrl+C.
#
#   KWX_HOME     program folder (Config.ini, Installation.ini, ServerParts/,
#                Error/, mail cache); default /var/lib/kwx-02 for root, else
#                ~/.local/share/kwx-02
#   KWX_PG_PORT  port of the local cluster; default the first free from 5432
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
if [ "$(id -u)" -eq 0 ]; then default_home=/var/lib/kwx-02; else default_home="${XDG_DATA_HOME:-$HOME/.local/share}/kwx-02"; fi
home="${KWX_HOME:-$default_home}"
bash "$root/scripts/install-deps.sh"
KWX_BUILD_DIR="$build" bash "$root/scripts/build.sh" kwx02 >/dev/null

# The program folder with the setup wizard's installation kit (ServerParts/).
bash "$root/scripts/program-folder.sh" "$home"
chmod 755 "$home"
pgbin=/usr/lib/postgresql/15/bin
cluster="$home/pgdata"
sockets="$home/pgsocket"
settings="$home/Installation.ini"

run_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# psqlODBC's Debian entry has CommLog=1: whenever a process's last connection
# closes the driver writes a line into /tmp/psqlodbc_*.log (the connection
# string keeps each session's own log off, but cannot reach this); use a
# quiet copy.
odbc="$home/odbc"
mkdir -p "$odbc"
sed 's/^CommLog=1/CommLog=0/' /etc/odbcinst.ini > "$odbc/odbcinst.ini"
export ODBCSYSINI="$odbc"

fresh=0
if [ ! -f "$cluster/PG_VERSION" ]; then
  port="${KWX_PG_PORT:-5432}"
  while port_in_use "$port"; do port=$((port + 1)); done
  superuser_password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  mkdir -p "$cluster" "$sockets" "$home/pglog"
  pwfile="$(mktemp)"
  printf '%s\n' "$superuser_password" > "$pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$cluster" "$sockets" "$home/pglog" "$pwfile"; fi
  chmod 700 "$cluster"
  run_pg "$pgbin/initdb" -D "$cluster" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --pwfile="$pwfile" >/dev/null
  rm -f "$pwfile"
  echo "$port" > "$home/pgport"
  fresh=1
fi
port="$(cat "$home/pgport")"
if ! run_pg "$pgbin/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
  run_pg "$pgbin/pg_ctl" -D "$cluster" -w -l "$home/pglog/postgresql.log" \
    -o "-p $port -k $sockets -c listen_addresses=127.0.0.1" start >/dev/null
fi

if [ "$fresh" -eq 1 ]; then
  # The installation settings name the server; the service's own login gets
  # a password of its own, and the superuser's is kept for the wizard.
  umask 077
  cat > "$settings" <<INI
[Database]
Host="127.0.0.1"
Port="$port"
Password="$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
[Setup]
SuperuserPassword="$superuser_password"
INI
  chmod 600 "$settings"
fi
# Makes what is missing of the login, the database and its tables; changes
# nothing that exists, so it runs at every start.
"$build/src/kwx02" --home "$home" --create-database

exec "$build/src/kwx02" --home "$home"
