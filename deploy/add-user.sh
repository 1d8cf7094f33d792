#!/bin/sh
# Gives one person's device access to the services install.sh set up, and prints the lines of
# its network.conf. Each device gets a broker login named by its rendezvous topic (so it can read
# only its own topic); each person gets a TURN login (one per person is enough).
#
#   add-user.sh --host NAME --person NAME --topic pemu/v1/HEX [--broker-port PORT]
#               [--turn-port PORT] [--root DIR]
#
# --topic is "rendezvous_topic" from `remote-inspect endpoint --json` on that device.
# Passwords are generated here and shown once; only the broker's password file (hashed) and the
# relay's database keep them.
set -eu

host= person= topic= root= broker_port=8883 turn_port=3478
while [ $# -gt 0 ]; do
    case "$1" in
    --host) host=$2; shift 2 ;;
    --person) person=$2; shift 2 ;;
    --topic) topic=$2; shift 2 ;;
    --broker-port) broker_port=$2; shift 2 ;;
    --turn-port) turn_port=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    *) echo "add-user.sh: unexpected argument \"$1\"" >&2; exit 2 ;;
    esac
done
[ -n "$host" ] && [ -n "$person" ] && [ -n "$topic" ] || {
    echo "add-user.sh: --host, --person and --topic are required" >&2; exit 2; }
case "$person" in
*[!A-Za-z0-9._-]*) echo "add-user.sh: a person's name holds letters, digits, '.', '_' and '-' only" >&2; exit 2 ;;
esac
user=${topic#pemu/v1/}
case "$user" in
????????????????????????????????) ;;
*) echo "add-user.sh: --topic must be pemu/v1/ and 32 hexadecimal digits" >&2; exit 2 ;;
esac
case "$user" in
*[!0-9a-f]*) echo "add-user.sh: --topic must be pemu/v1/ and 32 hexadecimal digits" >&2; exit 2 ;;
esac

etc=$root/etc/pemu
realm=$(sed -n 's/^realm=//p' "$etc/realm")
umask 077
secret() { openssl rand -base64 24 | tr -d '/+=' ; }

broker_password=$(secret)
mosquitto_passwd -b "$etc/broker/passwords" "$user" "$broker_password"

# Adding a person again gives their TURN login a new password (the old one stops working).
turn_password=$(secret)
turnadmin -a -b "$root/var/lib/pemu-turn/turndb" -u "$person" -r "$realm" -p "$turn_password" >/dev/null
if [ -z "$root" ]; then
    chown mosquitto:mosquitto "$etc/broker/passwords"
    chown pemu-turn:pemu-turn "$root/var/lib/pemu-turn/turndb"
    systemctl reload pemu-broker.service 2>/dev/null || true
fi

cat <<CONF
# network.conf for $person's device (chmod 600 ~/.config/pemu/network.conf)
rendezvous = mqtts://$host:$broker_port
rendezvous_user = $user
rendezvous_password = $broker_password
stun = $host:$turn_port
turn = $host:$turn_port
turn_user = $person
turn_password = $turn_password
CONF
if [ -f "$etc/tls/ca.crt" ]; then
    echo "rendezvous_ca = /home/YOU/.config/pemu/rendezvous-ca.pem"
    echo "# (a copy of $etc/tls/ca.crt from the server)" >&2
fi
exit 0
