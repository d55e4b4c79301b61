#!/usr/bin/env bash
# Installs what is missing, builds, makes the program folder complete (the
# setup wizard's installation kit), prepares a private PostgreSQL cluster with
# the service's database (what is missing of it) and runs the service in the
# foreground. Stop it with Ctrl+C; the cluster keeps running (the script
# prints the command that stops it). The script ends with the service's exit
# status (128+N after signal N) and says how the service ended: stopped,
# ended with a status, ended by a signal, or refused because another
# instance runs on the program folder.
#
#   KWX_HOME     program folder (Config.ini, Installation.ini, ServerParts/,
#                Error/, mail cache, and the cluster: pgdata/, pgsocket/,
#                pglog/); default /var/lib/kwx-02 for root, else
#                ~/.local/share/kwx-02; a relative folder is taken from the
#                current folder. It must belong to the user who runs this
#                script, and no other user may write to it, nor to a folder
#                above it (unless that folder has the sticky bit, as /tmp).
#   KWX_PG_PORT  first port tried for a new cluster (1024-65535, read as a
#                decimal number: 07777 is 7777); default 5432
#   KWX_BINARY   a kwx02 program to run as it is: the install and build steps
#                are skipped (the tests use it)
#   KWX_PG_BIN   PostgreSQL 15's programs; default /usr/lib/postgresql/15/bin
#   KWX_RUN_AFTER_CHECKS  a program run once the program folder has been
#                checked and locked, before anything is changed in it (the
#                tests change the folder there); unset, nothing runs
#
# The cluster's port is Port of [Database] in Installation.ini, the file the
# service reads; pgdata/kwx02-run.conf and pgport are written from it at
# every start. A port that another program holds is given up for the next
# free one (from 1024 again after 65535), in all three, always written as a
# decimal number without leading zeros (PostgreSQL would read 07777 as
# octal). The superuser's and the login's passwords are
# written to Installation.ini before the cluster is made; its other keys are
# kept. The cluster runs as postgres when this script runs as root, else as
# the user; only that user gets in through its socket without a password
# (the socket folder is closed to everyone else), and the service connects
# over TCP with the login's password.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
pg_version=15
pgbin="${KWX_PG_BIN:-/usr/lib/postgresql/$pg_version/bin}"

say() { printf 'run.sh: %s\n' "$1"; }
# Ends the script with a message: each argument is a line, the first one
# after "run.sh: ".
refuse() {
  printf 'run.sh: %s\n' "$1" >&2
  shift
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >&2; fi
  exit 1
}
# A word for a shell command line: in single quotes, a quote as '\''.
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

if [ "$(id -u)" -eq 0 ]; then
  as_root=1
  cluster_user=postgres
  default_home=/var/lib/kwx-02
else
  as_root=0
  cluster_user="$(id -un)"
  default_home="${XDG_DATA_HOME:-$HOME/.local/share}/kwx-02"
fi
home="$(realpath -m -- "${KWX_HOME:-$default_home}")"
# pg_ctl hands the data folder and its log file to a shell in double quotes.
case "$home" in
  *[\"\$\`\\]* | *$'\n'*)
    refuse "the program folder $home holds a character PostgreSQL's pg_ctl cannot pass (\" \$ \` \\ or a line break); choose another with KWX_HOME"
    ;;
esac
cluster="$home/pgdata"
sockets="$home/pgsocket"
logs="$home/pglog"
log="$logs/postgresql.log"
settings="$home/Installation.ini"
portfile="$home/pgport"
run_conf="$cluster/kwx02-run.conf"
include_line="include_if_exists = 'kwx02-run.conf'"
# Written into the cluster once it is complete; a cluster without it (and
# without the include line of older versions of this script) is one whose
# making did not finish.
complete_mark="$cluster/kwx02-cluster-complete"

# Ports are decimal numbers wherever they come from (leading zeros allowed),
# and are written without leading zeros: PostgreSQL, like bash's $((...)),
# reads 07777 as octal.
valid_port() { [[ $1 =~ ^0*[0-9]{1,5}$ ]] && ((10#$1 >= 1024 && 10#$1 <= 65535)); }
decimal_port() { printf '%d' "$((10#$1))"; }

if [ -n "${KWX_PG_PORT:-}" ] && ! valid_port "$KWX_PG_PORT"; then
  refuse "KWX_PG_PORT=$KWX_PG_PORT is not a port the cluster can take: give a number from 1024 to 65535 (the cluster runs as $cluster_user, and lower ports are root's)"
fi
first_port="$(decimal_port "${KWX_PG_PORT:-5432}")"
# The server's socket is pgsocket/.s.PGSQL.<port>; a Unix socket's path holds
# at most 107 bytes.
socket_bytes="$(printf '%s' "$sockets/.s.PGSQL.65535" | wc -c)"
if [ "$socket_bytes" -gt 107 ]; then
  refuse "the cluster's socket $sockets/.s.PGSQL.<port> would be up to $socket_bytes bytes long, and a Unix socket's path holds at most 107: choose a shorter program folder with KWX_HOME"
fi

run_pg() {
  if [ "$as_root" = 1 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

# As root: from "/", which postgres may enter whatever folder the command is
# typed in (from root's home pg_ctl warns that it cannot change into it).
stop_command() {
  if [ "$as_root" = 1 ]; then
    printf '(cd / && runuser -u postgres -- %s/pg_ctl -D %s stop)' "$pgbin" "$(quoted "$cluster")"
  else
    printf '%s/pg_ctl -D %s stop' "$pgbin" "$(quoted "$cluster")"
  fi
}

# The program folder is the user's own: whatever another user may write there
# (links to files of root's, a planted cluster) is not touched.
check_program_folder() {
  [ -d "$home" ] || refuse "the program folder $home is not a folder; choose another with KWX_HOME"
  local owner mode name
  owner="$(stat -c %U -- "$home")"
  if [ "$(stat -c %u -- "$home")" != "$(id -u)" ]; then
    refuse "the program folder $home belongs to the user $owner, not to $(id -un), who runs this script: run it as $owner, or choose a folder of your own with KWX_HOME"
  fi
  mode="$(stat -c %a -- "$home")"
  if (((8#$mode & 8#022) != 0)); then
    refuse "other users may write to the program folder $home (mode $mode): take that right from them with" \
      "  chmod go-w $(quoted "$home")" "or choose another folder with KWX_HOME"
  fi
  for name in pgdata pgsocket pglog; do
    if [ -L "$home/$name" ]; then
      refuse "$home/$name is a symbolic link: this script makes $name itself and hands it to $cluster_user, and follows no link there; remove the link and run this script again:" \
        "  rm -- $(quoted "$home/$name")"
    fi
  done
}

# Every folder above the program folder must be safe from other users: one
# they may write to (without the sticky bit, which keeps them from moving what
# is not theirs) or that belongs to one of them lets them move the program
# folder away after the checks and put a folder of their own in its place.
# Checked before anything is written; folders not made yet are made by this
# script.
check_folders_above() {
  local folder owner mode
  folder="$(dirname -- "$home")"
  while :; do
    if [ -d "$folder" ]; then
      owner="$(stat -c %u -- "$folder")"
      mode="$(stat -c %a -- "$folder")"
      if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
        refuse "the program folder $home lies in $folder, which belongs to the user $(stat -c %U -- "$folder"), who could move the program folder away and put a folder of their own in its place: choose a program folder elsewhere with KWX_HOME"
      fi
      if (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
        refuse "other users may write to $folder (mode $mode), above the program folder $home, and could move the program folder away and put a folder of their own in its place: keep them from moving what is not theirs with" \
          "  chmod +t $(quoted "$folder")" \
          "or take that right from them with" \
          "  chmod go-w $(quoted "$folder")" \
          "or choose a program folder elsewhere with KWX_HOME"
      fi
    fi
    [ "$folder" = / ] && break
    folder="$(dirname -- "$folder")"
  done
}

# The program folder, locked as descriptor 9, is the one checked: $home names
# it and is no link. Every change below is made through that descriptor.
check_held_folder() {
  if [ -L "$home" ] || ! [ "$home" -ef /proc/self/fd/9 ]; then
    refuse "the program folder $home was replaced while this script ran; nothing more is changed: look at what is there now and run this script again"
  fi
}

# Changes the owner ($2; "" keeps it) and the mode ($3; "" keeps it) of the
# entry $1 of the program folder held as descriptor 9 (check_held_folder),
# through a descriptor opened on that entry: what changes is the entry as it
# is, never what a link put there leads to, nor a name looked up again.
change_entry() {
  local entry="/proc/self/fd/9/$1"
  check_held_folder
  if [ -L "$entry" ] || ! { [ -d "$entry" ] || [ -f "$entry" ]; } || ! { exec 8<"$entry"; } 2>/dev/null; then
    refuse "$home/$1 is a symbolic link or no longer a file or folder of this script's: it follows no link there; remove it and run this script again:" \
      "  rm -r -- $(quoted "$home/$1")"
  fi
  # A link put there between the test above and the open would lead the
  # descriptor elsewhere: it must be the entry itself.
  if [ "$(stat -L -c %d:%i -- /proc/self/fd/8)" != "$(stat -c %d:%i -- "$entry")" ]; then
    exec 8<&-
    refuse "$home/$1 was replaced by a link while this script ran: it follows no link there; remove it and run this script again:" \
      "  rm -r -- $(quoted "$home/$1")"
  fi
  [ -z "$2" ] || chown -- "$2" /proc/self/fd/8
  [ -z "$3" ] || chmod -- "$3" /proc/self/fd/8
  exec 8<&-
}

# Makes the folder $1 of the program folder with mode $2 when it is missing
# and gives it to the cluster's user (change_entry), with the mode $3 when
# given.
make_cluster_folder() {
  check_held_folder
  [ -e "/proc/self/fd/9/$1" ] || [ -L "/proc/self/fd/9/$1" ] || mkdir -m "$2" -- "/proc/self/fd/9/$1"
  if [ "$as_root" = 1 ]; then change_entry "$1" postgres "${3:-}"; else change_entry "$1" "" "${3:-}"; fi
}

# What this script, the cluster and the service change in the program folder
# must be theirs: each entry that belongs to (or holds a file of) another
# user is named, with the chown that gives it back, before anything is
# written. As root an empty pgdata/ (a run stopped before initdb) is handed
# to postgres below.
check_owners() {
  local entry name kind recursive path user stranger why lines=() remedies=()
  for entry in pgdata:cluster:-R pgsocket:cluster:-R pglog:cluster:-R odbc:script:-R Error:script:-R \
    EmailServ:script:-R kwx02.lock:script: pgport:script: Installation.ini:script:; do
    IFS=: read -r name kind recursive <<<"$entry"
    path="$home/$name"
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ "$kind" = cluster ]; then user="$cluster_user"; else user="$(id -un)"; fi
    if [ "$name" = pgdata ] && [ "$as_root" = 1 ] && [ -d "$path" ] && [ -z "$(ls -A -- "$path")" ]; then continue; fi
    if [ -n "$recursive" ]; then
      stranger="$(find "$path" ! -user "$user" -print -quit 2>/dev/null || true)"
    elif [ "$(stat -c %U -- "$path")" != "$user" ]; then
      stranger="$path"
    else
      stranger=""
    fi
    [ -n "$stranger" ] || continue
    if [ "$kind" = cluster ]; then
      why="but the cluster runs as $user, who cannot use it"
    elif [ "$as_root" = 1 ]; then
      why="but this script and the service run as root and write nothing that another user may have put in their way"
    else
      why="but this script and the service run as $user, who cannot change it"
    fi
    if [ "$stranger" = "$path" ]; then
      lines+=("run.sh: $path belongs to the user $(stat -c %U -- "$path"), $why")
    else
      lines+=("run.sh: $path holds $stranger, which belongs to the user $(stat -c %U -- "$stranger"), $why")
    fi
    remedies+=("  chown ${recursive:+$recursive }$user $(quoted "$path")")
  done
  [ ${#lines[@]} -gt 0 ] || return 0
  {
    printf '%s\n' "${lines[@]}"
    echo "Give them back, as root, with"
    printf '%s\n' "${remedies[@]}"
    echo "and run this script again (a cluster in $cluster that is not yours: move it away instead for a new one; its database is lost)."
  } >&2
  exit 1
}

# Files of this script's own that a run stopped half-way leaves: the initdb
# password file and new copies of Installation.ini (both hold passwords) and
# of pgport not yet renamed into place. Removed only by the run that holds the
# folder's lock: at its start (an earlier run's) and on every way out.
remove_temporaries() {
  rm -f -- "$home"/.initdb-password.* "$settings".?????? "$portfile".??????
}

# As root the cluster runs as postgres, which must pass through every folder
# down to the program folder.
check_cluster_passage() {
  [ "$as_root" = 1 ] || return 0
  local folder="$home" folders=()
  while :; do
    folders=("$folder" "${folders[@]}")
    [ "$folder" = / ] && break
    folder="$(dirname -- "$folder")"
  done
  for folder in "${folders[@]}"; do
    if ! (cd / && runuser -u postgres -- test -x "$folder"); then
      refuse "the cluster runs as the user postgres, which cannot enter $folder (owner $(stat -c %U -- "$folder"), mode $(stat -c %a -- "$folder")): let it pass with" \
        "  chmod o+x $(quoted "$folder")" \
        "or choose a program folder elsewhere with KWX_HOME"
    fi
  done
}

# Writes standard input to the file $1 of the program folder (held as
# descriptor 9) as a whole, with mode $2 (600 when not given): a temporary
# file in the same folder, renamed over it (a link there is replaced, never
# followed).
write_whole() {
  local temporary
  check_held_folder
  temporary="$(umask 077 && mktemp "/proc/self/fd/9/$1.XXXXXX")"
  cat > "$temporary"
  change_entry "${temporary##*/}" "" "${2:-600}"
  mv -fT -- "$temporary" "/proc/self/fd/9/$1"
}

# The same for a file inside the cluster, written as the cluster's user.
write_cluster_file() {
  run_pg bash -c 'umask 077; t="$(mktemp "$1.XXXXXX")" && cat > "$t" && mv -fT -- "$t" "$1"' write-cluster-file "$1"
}

# Keys of Installation.ini, read and changed as the service does: section and
# key names trimmed and without regard to case, the first key found wins, a
# value loses its blanks and one pair of quotes; a change rewrites that one
# line, or adds the key at the end of its section, every other line kept. A
# UTF-8 byte order mark before the first line (Windows editors write one) is
# skipped when read and kept when written.
read -r -d '' ini_functions <<'AWK' || true
function without_mark(line) { return (NR == 1 && substr(line, 1, 3) == "\357\273\277") ? substr(line, 4) : line }
function trim(text) { sub(/^[ \t]+/, "", text); sub(/[ \t]+$/, "", text); return text }
function is_section(line,   text, end) {
  text = trim(line)
  if (substr(text, 1, 1) != "[") return 0
  text = substr(text, 2)
  end = index(text, "]")
  if (end) text = substr(text, 1, end - 1)
  name = tolower(trim(text))
  return 1
}
function is_key(line,   text, equals) {
  text = trim(line)
  equals = index(text, "=")
  if (!equals || substr(text, 1, 1) == ";") return 0
  name = tolower(trim(substr(text, 1, equals - 1)))
  return 1
}
function value_of(line,   value, quote) {
  value = trim(substr(line, index(line, "=") + 1))
  quote = substr(value, 1, 1)
  if (length(value) >= 2 && (quote == "\"" || quote == "'") && substr(value, length(value)) == quote)
    value = substr(value, 2, length(value) - 2)
  return value
}
AWK

# Prints [$1] $2 of Installation.ini; fails when there is none.
ini_get() {
  [ -f "$settings" ] || return 1
  LC_ALL=C awk -v section="$1" -v key="$2" "$ini_functions"'
    { line = without_mark($0); sub(/\r$/, "", line) }
    is_section(line) { inside = (name == tolower(section)); next }
    inside && is_key(line) && name == tolower(key) { print value_of(line); found = 1; exit }
    END { exit !found }' "$settings"
}

# Sets [$1] $2 of Installation.ini to "$3" (file mode 600). The value goes to
# awk in its environment: every user of the machine may read a command line,
# and the value may be a password.
ini_set() {
  local current=/dev/null temporary
  [ -f "$settings" ] && current="$settings"
  temporary="$(umask 077 && mktemp "$settings.XXXXXX")"
  KWX_INI_VALUE="\"$3\"" LC_ALL=C awk -v section="$1" -v key="$2" "$ini_functions"'
    BEGIN { value = ENVIRON["KWX_INI_VALUE"] }
    {
      lines[NR] = $0
      line = without_mark($0)
      if (sub(/\r$/, "", line) && ending == "") ending = "\r"
      if (is_section(line)) {
        inside = (name == tolower(section))
        if (inside && !seen) { seen = 1; first = 1; last = NR } else first = 0
        next
      }
      if (!inside || !is_key(line)) next
      if (first) last = NR
      if (!at && name == tolower(key)) at = NR
    }
    END {
      if (at) {
        cr = (lines[at] ~ /\r$/) ? "\r" : ""
        lines[at] = substr(lines[at], 1, index(lines[at], "=")) value cr
      }
      for (n = 1; n <= NR; n++) {
        print lines[n]
        if (!at && n == last) print key "=" value ending
      }
      if (!at && !last) { print "[" section "]" ending; print key "=" value ending }
    }' "$current" > "$temporary" || { rm -f -- "$temporary"; refuse "cannot change $2 of [$1] in $settings"; }
  mv -fT -- "$temporary" "$settings"
}

# Keeps a copy of the file $1 beside it as $1.saved-YYYYMMDD-HHMMSS and
# prints its name.
saved_name() {
  local stamp saved n=1
  stamp="$1.saved-$(date +%Y%m%d-%H%M%S)"
  saved="$stamp"
  while [ -e "$saved" ] || [ -L "$saved" ]; do
    saved="$stamp-$n"
    n=$((n + 1))
  done
  printf '%s' "$saved"
}

new_password() { head -c "$1" /dev/urandom | base64 | tr -d '/+=\n'; }

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The port after $1: 1024 after 65535.
next_port() { printf '%d' "$(($1 == 65535 ? 1024 : $1 + 1))"; }

# The first port from $1 on that no program holds on 127.0.0.1, going on from
# 1024 after 65535; the script ends when every one is held.
first_free_port() {
  local port="$1"
  while port_in_use "$port"; do
    port="$(next_port "$port")"
    ((port != $1)) || refuse "no port from 1024 to 65535 is free on 127.0.0.1 for the cluster"
  done
  printf '%s' "$port"
}

# The port of an existing cluster: Port of [Database] in Installation.ini;
# for a folder of an older version of this script without it, the port in
# pgport, or the one in the cluster's own configuration. Empty when none is
# known (the cluster takes a free one).
known_port() {
  local port
  if port="$(ini_get Database Port)"; then
    valid_port "$port" || refuse "Port of [Database] in $settings is \"$port\", not a port from 1024 to 65535: put the cluster's port there (the service reads it) and run this script again"
  elif port="$(cat -- "$portfile" 2>/dev/null)" && valid_port "$port"; then
    :
  elif port="$(run_pg sed -n "s/^port = \([0-9]*\)$/\1/p" "$run_conf" 2>/dev/null)" && valid_port "$port"; then
    :
  else
    return 0
  fi
  decimal_port "$port"
}

# What pgdata/ holds: "none" (nothing yet), "made" (a complete cluster of this
# script with its settings); anything else ends the script with its cause
# and remedy, before anything is written.
inspect_cluster() {
  cluster_state=none
  if [ ! -e "$cluster" ]; then return 0; fi
  local version
  [ -d "$cluster" ] || refuse "$cluster is not a folder: move it away and run this script again"
  # An empty folder (a run stopped before initdb) is taken as it is; its
  # owner is checked with the others (check_owners).
  if [ -z "$(ls -A -- "$cluster")" ]; then return 0; fi
  if [ -f "$cluster/PG_VERSION" ]; then
    # Read as the cluster's user, like every file of the cluster: a file
    # there may be a link to a file of root's.
    version="$(run_pg head -n 1 -- "$cluster/PG_VERSION" 2>/dev/null)" || version="unknown"
    if [ "$version" != "$pg_version" ]; then
      refuse "$cluster is a cluster of PostgreSQL $version, and this script runs PostgreSQL $pg_version ($pgbin). Upgrade it with pg_upgrade, or move it away for a new cluster (its database is lost):" \
        "  mv -- $(quoted "$cluster") $(quoted "$cluster.$version")" \
        "and run this script again."
    fi
  fi
  if [ ! -f "$complete_mark" ] && ! run_pg grep -qxF -- "$include_line" "$cluster/postgresql.conf" 2>/dev/null; then
    refuse "$cluster is a cluster whose making did not finish (an initdb of this script was stopped, or the power went): it holds no database. Remove it and run this script again:" \
      "  rm -rf -- $(quoted "$cluster")" \
      "(a cluster of your own does not belong there: move it elsewhere instead)."
  fi
  if [ ! -f "$settings" ]; then
    cat >&2 <<TEXT
run.sh: $cluster holds a PostgreSQL cluster, but $settings is missing:
it held this cluster's superuser password and the login's password, and no default is used in their place.
Put back the Installation.ini this cluster was made with, or make a new cluster
(its database is lost): stop it if it runs, with
  $(stop_command)
then move $cluster away and run this script again:
  mv -- $(quoted "$cluster") $(quoted "$cluster.old")
TEXT
    exit 1
  fi
  known_port >/dev/null
  cluster_state=made
}

# Installation.ini for a new cluster: Host, Port and a new superuser password;
# the login's password when it has none. Every other key is kept; when a key
# that was there changes, the file as it was is kept beside it.
write_new_cluster_settings() {
  local changed=() key value old saved
  login_password="$(ini_get Database Password)" || login_password=""
  if [ -z "$login_password" ] || [ "$login_password" = "#NULL" ]; then
    login_password="$(new_password 12)"
  fi
  superuser_password="$(new_password 18)"
  local -A wanted=([Host]=127.0.0.1 [Port]="$port" [Password]="$login_password" [SuperuserPassword]="$superuser_password")
  for key in Host Port Password SuperuserPassword; do
    if [ "$key" = SuperuserPassword ]; then old="$(ini_get Setup "$key")"; else old="$(ini_get Database "$key")"; fi || continue
    [ "$old" = "${wanted[$key]}" ] || changed+=("$key")
  done
  if [ ${#changed[@]} -gt 0 ]; then
    saved="$(saved_name "$settings")"
    # The owner's alone, whatever the file's mode: it holds passwords.
    (umask 077 && cp -- "$settings" "$saved")
    say "the new cluster changes ${changed[*]} in $settings; the file as it was is kept as $saved"
  fi
  for key in Host Port Password; do
    value="${wanted[$key]}"
    [ "$(ini_get Database "$key" || true)" = "$value" ] || ini_set Database "$key" "$value"
  done
  ini_set Setup SuperuserPassword "$superuser_password"
}

# The port in every place that names it.
write_port() {
  [ "$(ini_get Database Port || true)" = "$port" ] || ini_set Database Port "$port"
  [ "$(cat -- "$portfile" 2>/dev/null || true)" = "$port" ] || echo "$port" | write_whole pgport 644
  {
    echo "# Written by scripts/run.sh at every start, from Port of [Database] in Installation.ini."
    echo "port = $port"
    # A list of folders, where a comma separates: the folder in double quotes.
    echo "unix_socket_directories = $(conf_string "\"$sockets\"")"
    echo "unix_socket_permissions = 0700"
    echo "listen_addresses = '127.0.0.1'"
  } | write_cluster_file "$run_conf"
}

# A value of postgresql.conf: in single quotes, with ' and \ doubled.
conf_string() {
  local value="${1//\\/\\\\}"
  printf "'%s'" "${value//\'/\'\'}"
}

# Who may connect: the cluster's own user through the socket as "postgres"
# without a password (peer), everyone else and every other role only with a
# password; no replication connection. A new cluster gets these rules; one of
# an older version of this script, which let anyone in through the socket
# (trust), gets them too and its file is kept beside.
write_access_rules() {
  local hba="$cluster/pg_hba.conf" ident="$cluster/pg_ident.conf" saved
  if [ "$1" != new ]; then
    run_pg grep -Eq '^[[:space:]]*[^#[:space:]].*[[:space:]]trust([[:space:]]|$)' "$hba" || return 0
    saved="$(saved_name "$hba")"
    run_pg cp -p -- "$hba" "$saved"
    say "$hba let every local user in without a password; it is replaced, and kept as $saved"
  fi
  write_cluster_file "$hba" <<HBA
# Written by scripts/run.sh. The service connects over TCP with a password;
# through the socket only the cluster's own user ($cluster_user) gets in
# without one, as "postgres".
# TYPE  DATABASE  USER      ADDRESS       METHOD
local   all       postgres                peer map=kwx02-owner
local   all       all                     scram-sha-256
host    all       all       127.0.0.1/32  scram-sha-256
host    all       all       ::1/128       scram-sha-256
HBA
  # Read as the cluster's user too: the file is that user's, and may be a link
  # to a file of root's.
  if ! run_pg grep -qx -- "kwx02-owner \"$cluster_user\" postgres" "$ident" 2>/dev/null; then
    { run_pg cat -- "$ident" 2>/dev/null || true; echo "kwx02-owner \"$cluster_user\" postgres"; } | write_cluster_file "$ident"
  fi
}

# Moves the cluster to the next free port after $port.
move_port() {
  local taken="$port"
  port="$(first_free_port "$(next_port "$port")")"
  write_port
  say "port $taken is taken by another program; the cluster moves to port $port (Port of [Database] in $settings)"
}

start_cluster() {
  local running_port output before attempts=0 tail_lines
  if run_pg "$pgbin/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
    running_port="$(run_pg sed -n 4p "$cluster/postmaster.pid")"
    if [ "$running_port" != "$port" ]; then
      refuse "the cluster in $cluster runs on port $running_port, but Port of [Database] in $settings is $port: stop it with" \
        "  $(stop_command)" "and run this script again (it starts the cluster on $port)."
    fi
    # The access rules written above take effect.
    run_pg "$pgbin/pg_ctl" -D "$cluster" reload >/dev/null
    return 0
  fi
  while :; do
    if port_in_use "$port"; then
      move_port
      continue
    fi
    before="$(run_pg stat -c %s -- "$log" 2>/dev/null || echo 0)"
    if output="$(run_pg "$pgbin/pg_ctl" -D "$cluster" -w -l "$log" start 2>&1 9<&-)"; then
      return 0
    fi
    tail_lines="$(run_pg tail -c +$((before + 1)) -- "$log" 2>/dev/null | tail -n 20)"
    # Another program took the port since it was checked (a cluster made at
    # the same moment): the next one.
    if grep -q "could not create any TCP/IP sockets" <<<"$tail_lines" && ((++attempts < 20)); then
      move_port
      continue
    fi
    {
      echo "run.sh: the cluster in $cluster did not start:"
      printf '%s\n' "$output" | sed 's/^/  /'
      if [ -n "$tail_lines" ]; then
        echo "Its log, $log, ends with:"
        printf '%s\n' "$tail_lines" | sed 's/^/  /'
      else
        echo "Its log, $log, says nothing of this start."
      fi
    } >&2
    exit 1
  done
}

# Before anything is built or written: the folders above the program folder,
# the folder itself and a cluster in it that cannot be used stop the script
# here. A run that holds the folder's lock is preparing it right now: what it
# has made so far is looked at once it is done (below, under the lock), not
# taken for a cluster whose making was cut off.
check_folders_above
if [ -e "$home" ] || [ -L "$home" ]; then
  check_program_folder
  check_cluster_passage
  exec 9<"$home"
  if flock -n 9; then
    remove_temporaries
    check_owners
    inspect_cluster
  else
    say "waiting for another run on $home to prepare its cluster"
    waiting_said=1
  fi
  exec 9<&-
fi

if [ -n "${KWX_BINARY:-}" ]; then
  binary="$(realpath -e -- "$KWX_BINARY")"
else
  say "checking the Debian packages it needs (installing missing ones takes a few minutes)"
  bash "$root/scripts/install-deps.sh"
  mkdir -p -- "$build"
  build_log="$build/build.log"
  say "building kwx02 in $build (a few minutes the first time, seconds later); its output goes to $build_log"
  started=$SECONDS
  if ! KWX_BUILD_DIR="$build" bash "$root/scripts/build.sh" kwx02 > "$build_log" 2>&1; then
    refuse "the build failed; the end of $build_log:" "$(tail -n 30 -- "$build_log" | sed 's/^/  /')"
  fi
  # What build.sh itself said (a build folder made anew).
  grep '^build\.sh: ' -- "$build_log" || true
  say "built in $((SECONDS - started)) s"
  binary="$build/src/kwx02"
fi

# A new program folder: the user's own (postgres passes through it when the
# cluster runs as postgres). An existing one keeps its mode.
if [ ! -e "$home" ]; then
  check_folders_above
  mkdir -p -- "$(dirname -- "$home")"
  if [ "$as_root" = 1 ]; then new_mode=755; else new_mode=700; fi
  mkdir -m "$new_mode" -- "$home" 2>/dev/null || [ -d "$home" ] || refuse "cannot make the program folder $home"
  check_program_folder
  check_cluster_passage
fi

# The rest is done by one run at a time, under the program folder's lock
# (the one scripts/program-folder.sh takes for the kit): the kit, the
# cluster and the database. A run that waits here waits for another one's.
exec 9<"$home"
if ! flock -n 9; then
  [ -n "${waiting_said:-}" ] || say "waiting for another run on $home to prepare its cluster"
  flock 9
fi
trap remove_temporaries EXIT
remove_temporaries
check_folders_above
check_program_folder
check_held_folder
check_owners
inspect_cluster
if [ -n "${KWX_RUN_AFTER_CHECKS:-}" ]; then "$KWX_RUN_AFTER_CHECKS" 9<&-; fi
check_held_folder

# The program folder with the setup wizard's installation kit (ServerParts/).
KWX_FOLDER_LOCKED=1 bash "$root/scripts/program-folder.sh" "$home"

if [ "$cluster_state" = none ]; then
  port="$(first_free_port "$first_port")"
  # The settings are in place before the cluster is made: a run stopped
  # after initdb leaves a cluster whose passwords are known.
  write_new_cluster_settings
  make_cluster_folder pgdata 700 700
  pwfile="$(umask 077 && mktemp "$home/.initdb-password.XXXXXX")"
  printf '%s\n' "$superuser_password" > "$pwfile"
  if [ "$as_root" = 1 ]; then change_entry "${pwfile##*/}" postgres ""; fi
  say "making the cluster in $cluster (port $port)"
  run_pg "$pgbin/initdb" -D "$cluster" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=peer --auth-host=scram-sha-256 --pwfile="$pwfile" >/dev/null 9<&-
  rm -f -- "$pwfile"
  write_access_rules new
  write_port
  run_pg bash -c 'printf "%s\n" "$2" >> "$1"' append "$cluster/postgresql.conf" "$include_line"
  echo "made by scripts/run.sh on $(date '+%Y-%m-%d %H:%M:%S')" | write_cluster_file "$complete_mark"
else
  port="$(known_port)"
  [ -n "$port" ] || port="$(first_free_port "$first_port")"
  write_access_rules existing
  write_port
  if ! run_pg grep -qxF -- "$include_line" "$cluster/postgresql.conf"; then
    run_pg bash -c 'printf "%s\n" "$2" >> "$1"' append "$cluster/postgresql.conf" "$include_line"
  fi
  [ -f "$complete_mark" ] || echo "marked by scripts/run.sh on $(date '+%Y-%m-%d %H:%M:%S')" | write_cluster_file "$complete_mark"
fi
make_cluster_folder pgsocket 700 700
make_cluster_folder pglog 700
start_cluster

# Makes what is missing of the login, the database and its tables; changes
# nothing that exists, so it runs at every start.
"$binary" --home "$home" --create-database 9<&-
trap - EXIT
exec 9<&-

# The service in the foreground of the terminal: Ctrl+C reaches it (the whole
# process group), SIGTERM to this script is passed on.
( trap - INT QUIT; exec "$binary" --home "$home" ) <&0 &
service=$!
trap 'kill -TERM "$service" 2>/dev/null || true' TERM
trap ':' INT
while :; do
  status=0
  wait "$service" || status=$?
  # A wait that a signal cut short: the service has not been reaped yet.
  kill -0 "$service" 2>/dev/null || break
done
trap - TERM INT
# How the service ended, passed on as the script's own status. Status 1 with
# the folder's lock held by another process: a second instance, refused.
if [ "$status" -eq 1 ] && [ -f "$home/kwx02.lock" ] && ! flock -n "$home/kwx02.lock" true 2>/dev/null; then
  say "the service did not start: another instance runs on the program folder $home (it holds $home/kwx02.lock) and uses this cluster, which keeps running for it"
  exit "$status"
fi
if [ "$status" -gt 128 ]; then
  signal="$(kill -l "$((status - 128))" 2>/dev/null || true)"
  ended="the service was ended by signal $((status - 128))${signal:+ (SIG$signal)}"
elif [ "$status" -ne 0 ]; then
  ended="the service ended with status $status (see its lines above and the error log in $home/Error/)"
else
  ended="the service has ended"
fi
if run_pg "$pgbin/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
  cat <<TEXT
run.sh: $ended; its cluster keeps running in $cluster (port $port). Stop it with
  $(stop_command)
TEXT
else
  say "$ended; its cluster in $cluster is not running"
fi
exit "$status"
