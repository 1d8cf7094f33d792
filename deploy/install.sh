#!/bin/sh
# Stands up the two services Pemu device sessions need beyond the local network: the MQTT broker
# where endpoints meet (mosquitto) and the TURN relay for when nothing else passes (coturn).
#
#   install.sh --host NAME [--realm REALM] [--external-ip IP] [--cert FILE --key FILE]
#              [--broker-port PORT] [--turn-port PORT] [--root DIR] [--no-systemd]
#
# --host        the name clients use for both services (and the TLS certificate's name)
# --cert/--key  a certificate for that name (for example from your ACME client); without them a
#               private CA and a certificate are generated, and clients need the CA file
# --root DIR    write everything below DIR instead of / (for staging and for tests)
# --no-systemd  do not install, enable or start the units
#
# Every secret (TLS keys; later each user's password, see add-user.sh) is generated here, on the
# server, at install time. None is in the repository.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
host= realm= external_ip= cert= key= root= systemd=yes broker_port=8883 turn_port=3478
while [ $# -gt 0 ]; do
    case "$1" in
    --host) host=$2; shift 2 ;;
    --realm) realm=$2; shift 2 ;;
    --external-ip) external_ip=$2; shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --broker-port) broker_port=$2; shift 2 ;;
    --turn-port) turn_port=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --no-systemd) systemd=no; shift ;;
    *) echo "install.sh: unexpected argument \"$1\"" >&2; exit 2 ;;
    esac
done
[ -n "$host" ] || { echo "install.sh: --host NAME is required" >&2; exit 2; }
[ -n "$realm" ] || realm=$host
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
    echo "install.sh: --cert and --key go together" >&2; exit 2
fi
case "$host$realm$external_ip$broker_port$turn_port" in
*[!A-Za-z0-9.:-]*) echo "install.sh: names and addresses may hold letters, digits, '.', ':' and '-' only" >&2; exit 2 ;;
esac
if [ -z "$root" ] && [ "$(id -u)" != 0 ]; then
    echo "install.sh: run as root (or stage with --root DIR)" >&2; exit 1
fi

etc=$root/etc/pemu
umask 077
mkdir -p "$etc/tls" "$etc/broker" "$root/var/lib/pemu-turn"

# TLS: the given certificate, or a private CA of this server's own.
if [ -n "$cert" ]; then
    cp "$cert" "$etc/tls/server.crt"
    cp "$key" "$etc/tls/server.key"
elif [ ! -f "$etc/tls/server.key" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
        -subj "/CN=Pemu rendezvous CA ($host)" -keyout "$etc/tls/ca.key" -out "$etc/tls/ca.crt" 2>/dev/null
    case "$host" in
    *[!0-9.]*) san="DNS:$host" ;;
    *) san="IP:$host" ;;
    esac
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$host" \
        -keyout "$etc/tls/server.key" -out "$etc/tls/server.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" >"$etc/tls/server.ext"
    openssl x509 -req -in "$etc/tls/server.csr" -CA "$etc/tls/ca.crt" -CAkey "$etc/tls/ca.key" \
        -CAcreateserial -days 825 -extfile "$etc/tls/server.ext" -out "$etc/tls/server.crt" 2>/dev/null
    rm -f "$etc/tls/server.csr" "$etc/tls/server.ext"
    chmod 644 "$etc/tls/ca.crt"
fi
for name in broker turn; do
    cp "$etc/tls/server.crt" "$etc/tls/$name.crt"
    cp "$etc/tls/server.key" "$etc/tls/$name.key"
done

# The configurations, with this machine's names and the staging root in every path.
external_line="# external-ip=PUBLIC_ADDRESS"
[ -z "$external_ip" ] || external_line="external-ip=$external_ip"
sed -e "s|@REALM@|$realm|g" -e "s|@HOST@|$host|g" -e "s|^@EXTERNAL_IP_LINE@$|$external_line|" \
    -e "s|^listening-port=3478$|listening-port=$turn_port|" \
    -e "s|/etc/pemu/|$etc/|g" -e "s|/var/lib/pemu-turn/|$root/var/lib/pemu-turn/|g" \
    "$here/coturn/turnserver.conf.in" >"$etc/turnserver.conf"
sed -e "s|/etc/pemu/|$etc/|g" -e "s|^listener 8883$|listener $broker_port|" \
    "$here/mosquitto/mosquitto.conf.in" >"$etc/mosquitto.conf"
cp "$here/mosquitto/acl" "$etc/broker/acl"
[ -f "$etc/broker/passwords" ] || : >"$etc/broker/passwords"
chmod 600 "$etc/broker/passwords"
chmod 644 "$etc/turnserver.conf" "$etc/mosquitto.conf" "$etc/broker/acl"
printf 'realm=%s\n' "$realm" >"$etc/realm"

if [ -z "$root" ]; then
    id pemu-turn >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin pemu-turn
    chown pemu-turn:pemu-turn "$etc/tls/turn.key" "$etc/tls/turn.crt" /var/lib/pemu-turn
    chown mosquitto:mosquitto "$etc/tls/broker.key" "$etc/tls/broker.crt" "$etc/broker/passwords"
    chmod 755 "$etc" "$etc/broker" "$etc/tls"
fi
if [ "$systemd" = yes ] && [ -z "$root" ]; then
    cp "$here/coturn/pemu-turn.service" "$here/mosquitto/pemu-broker.service" /etc/systemd/system/
    systemctl daemon-reload
    systemctl enable --now pemu-turn.service pemu-broker.service
fi

echo "installed: broker mqtts://$host:$broker_port, relay $host:$turn_port (realm $realm)"
[ -f "$etc/tls/ca.crt" ] && echo "clients set rendezvous_ca to a copy of $etc/tls/ca.crt"
echo "add each person and device with add-user.sh"
