#!/usr/bin/env bash
# Installs what is missing, builds, makes the program folder complete (the
# setup wizard's installation kit), prepares a local PostgreSQL cluster with
# the service's database (what is missing of it) and runs the service in the
# foreground. Stop it with Ctrl+C; the cluster keeps running (stop it with
# pg_ctl, see README.md).
#
#   KWX_HOME     program folder (Config.ini, Installation.ini, ServerParts/,
#                Error/, mail cache, and the cluster: pgdata/, pgsocket/,
#                pglog/, pgport); default /var/lib/kwx-02 for root, else
#                ~/.local/share/kwx-02; a relative folder is taken from the
#                current folder
#   KWX_PG_PORT  port of a new local cluster; default the first free from 5432
#   KWX_BINARY   a kwx02 program to run as it is: the install and build steps
#                are skipped (the tests use it)
#
# The cluster's settings (its port, the superuser's and the login's
# passwords) are written to Installation.ini before the cluster is made: a
# cluster without them cannot be used, and this script stops rather than
# guess them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
if [ "$(id -u)" -eq 0 ]; then default_home=/var/lib/kwx-02; else default_home="${XDG_DATA_HOME:-$HOME/.local/share}/kwx-02"; fi
home="$(realpath -m -- "${KWX_HOME:-$default_home}")"
# pg_ctl hands the data folder and its log file to a shell in double quotes.
case "$home" in
  *[\"\$\`\\]* | *$'\n'*)
    echo "run.sh: the program folder $home holds a character PostgreSQL's pg_ctl cannot pass (\" \$ \` \\ or a line break); choose another with KWX_HOME" >&2
    exit 1
    ;;
esac
pgbin=/usr/lib/postgresql/15/bin
cluster="$home/pgdata"
sockets="$home/pgsocket"
settings="$home/Installation.ini"
portfile="$home/pgport"
# A cluster made before without the settings it was made with cannot be
# used: stop before anything is built, written or started.
if [ -f "$cluster/PG_VERSION" ] && { [ ! -f "$settings" ] || [ ! -s "$portfile" ]; }; then
  cat >&2 <<TEXT
run.sh: $cluster holds a PostgreSQL cluster, but $(if [ -f "$settings" ]; then echo "$portfile"; else echo "$settings"; fi) is missing:
this cluster's superuser password (in Installation.ini) or its port (in pgport) is lost,
and no default is used in their place.
Put back the Installation.ini (and pgport) this cluster was made with, or make a new cluster
(its database is lost): stop it if it runs, as root with
  runuser -u postgres -- $pgbin/pg_ctl -D '$cluster' stop
or else with
  $pgbin/pg_ctl -D '$cluster' stop
then move $cluster away and run this script again.
TEXT
  exit 1
fi
if [ -n "${KWX_BINARY:-}" ]; then
  binary="$(realpath -e -- "$KWX_BINARY")"
else
  bash "$root/scripts/install-deps.sh"
  KWX_BUILD_DIR="$build" bash "$root/scripts/build.sh" kwx02 >/dev/null
  binary="$build/src/kwx02"
fi

# The program folder with the setup wizard's installation kit (ServerParts/).
bash "$root/scripts/program-folder.sh" "$home"
chmod 755 "$home"

run_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Writes standard input to the file $1 as a whole: a temporary file in the
# same folder, renamed over it.
write_whole() {
  local temporary
  temporary="$(mktemp "$1.XXXXXX")"
  cat > "$temporary"
  mv -f -- "$temporary" "$1"
}

# A value of postgresql.conf: in single quotes, with ' and \ doubled.
conf_string() {
  local value="${1//\\/\\\\}"
  printf "'%s'" "${value//\'/\'\'}"
}

# psqlODBC's Debian entry has CommLog=1: whenever a process's last connection
# closes the driver writes a line into /tmp/psqlodbc_*.log (the connection
# string keeps each session's own log off, but cannot reach this); use a
# quiet copy.
odbc="$home/odbc"
mkdir -p "$odbc"
sed 's/^CommLog=1/CommLog=0/' /etc/odbcinst.ini > "$odbc/odbcinst.ini"
export ODBCSYSINI="$odbc"

if [ ! -f "$cluster/PG_VERSION" ]; then
  port="${KWX_PG_PORT:-5432}"
  while port_in_use "$port"; do port=$((port + 1)); done
  superuser_password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  # The installation settings name the server; the service's own login gets
  # a password of its own, and the superuser's is kept for the wizard. They
  # are in place before the cluster is made.
  (
    umask 077
    write_whole "$settings" <<INI
[Database]
Host="127.0.0.1"
Port="$port"
Password="$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
[Setup]
SuperuserPassword="$superuser_password"
INI
  )
  echo "$port" | write_whole "$portfile"
  chmod 644 "$portfile"
  mkdir -p "$cluster" "$sockets" "$home/pglog"
  pwfile="$(mktemp)"
  trap 'rm -f "$pwfile"' EXIT
  printf '%s\n' "$superuser_password" > "$pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$cluster" "$sockets" "$home/pglog" "$pwfile"; fi
  chmod 700 "$cluster"
  run_pg "$pgbin/initdb" -D "$cluster" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --pwfile="$pwfile" >/dev/null
  rm -f "$pwfile"
  trap - EXIT
fi
port="$(cat "$portfile")"

# The server's port, socket folder and address are in the cluster's own
# configuration, where a folder with blanks stays whole.
run_conf="$cluster/kwx02-run.conf"
{
  echo "# Written by scripts/run.sh at every start."
  echo "port = $port"
  echo "unix_socket_directories = $(conf_string "$sockets")"
  echo "listen_addresses = '127.0.0.1'"
} | write_whole "$run_conf"
chmod 644 "$run_conf"
if ! grep -qx "include_if_exists = 'kwx02-run.conf'" "$cluster/postgresql.conf"; then
  echo "include_if_exists = 'kwx02-run.conf'" >> "$cluster/postgresql.conf"
fi
if [ "$(id -u)" -eq 0 ]; then chown postgres "$run_conf"; fi
mkdir -p "$sockets" "$home/pglog"
if [ "$(id -u)" -eq 0 ]; then chown postgres "$sockets" "$home/pglog"; fi
if ! run_pg "$pgbin/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
  run_pg "$pgbin/pg_ctl" -D "$cluster" -w -l "$home/pglog/postgresql.log" start >/dev/null
fi

# Makes what is missing of the login, the database and its tables; changes
# nothing that exists, so it runs at every start.
"$binary" --home "$home" --create-database

exec "$binary" --home "$home"
