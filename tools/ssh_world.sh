#!/usr/bin/env bash
# A scratch world for OpenSSH's sshd on loopback, shared by the SSH suite and
# the SSH benchmarks:
#   tools/ssh_world.sh DIR SESSION "KEY_USERS" "ALLOW_USERS"
# In DIR (which must exist): two host keys (host_key, host_key_other), a
# client key in DIR/home/.ssh/id_ed25519 (DIR/home is the HOME the modem is
# to read, so the real ~/.ssh is never touched), authorized_keys_USER with
# the client key for each of KEY_USERS, and sshd_config / sshd_config_other
# (the same but for the host key) that listen on 127.0.0.1 only, let in only
# ALLOW_USERS (root only by key) and run SESSION as every login's command.
set -euo pipefail
dir=$1 session=$2 key_users=$3 allow_users=$4

mkdir -p -m 700 "$dir/home" "$dir/home/.ssh"
mkdir -p -m 755 /run/sshd                     # sshd's privilege separation directory
for key in "$dir/host_key" "$dir/host_key_other" "$dir/home/.ssh/id_ed25519"; do
    rm -f "$key" "$key.pub"
    ssh-keygen -q -t ed25519 -N '' -C palvero-test -f "$key"
done
for u in $key_users; do
    install -m 644 "$dir/home/.ssh/id_ed25519.pub" "$dir/authorized_keys_$u"
done

root=no
for u in $allow_users; do [ "$u" = root ] && root=prohibit-password; done
for which in "" _other; do
    umask 077
    cat > "$dir/sshd_config$which" <<EOF
HostKey $dir/host_key$which
ListenAddress 127.0.0.1
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $dir/authorized_keys_%u
StrictModes no
PermitRootLogin $root
AllowUsers $allow_users
PidFile none
LogLevel DEBUG1
ForceCommand $session
EOF
done
