#!/usr/bin/env bash
# Holds a games partition for a test: a new image of the file system on a loop device,
# mounted through FUSE at the mount point, in the private mount namespace that this
# script runs in (unshare -m). Prints "daemon <pid>" and "mounted" once the mount stands,
# or "unavailable: <reason>" and ends with 77. Then it holds the mount until its
# standard input closes (the test ends, or dies), unmounts and ends the FUSE daemon.
#
#   gamespartition.sh exfat|ntfs|ntfs-umask|vfat IMAGE MEBIBYTES MOUNT_POINT [OPTIONS]
#
# OPTIONS are flags of the mount besides the file system's own (noexec, say).
set -u
kind=$1 image=$2 size=$3 mount_point=$4 options=${5:-}

unavailable() {
  echo "unavailable: $*"
  exit 77
}

daemon=
cleanup() {
  umount "$mount_point" 2>/dev/null || umount -l "$mount_point" 2>/dev/null
  if [ -n "$daemon" ] && [ -d "/proc/$daemon" ]; then
    kill "$daemon" 2>/dev/null
    sleep 0.2
    kill -KILL "$daemon" 2>/dev/null
  fi
  rm -f "$image" "$image.errors"
}

[ "$(id -u)" -eq 0 ] || unavailable "only root can attach a loop device and mount"
[ -c /dev/fuse ] || unavailable "there is no /dev/fuse"
case $kind in
  exfat) tools="mkfs.exfat mount.exfat-fuse" ;;
  ntfs | ntfs-umask) tools="mkntfs ntfs-3g" ;;
  vfat) tools="mkfs.vfat fusefat" ;;
  *) unavailable "no such file system: $kind" ;;
esac
for tool in losetup $tools; do
  command -v "$tool" >/dev/null || unavailable "$tool is missing"
done

trap cleanup EXIT
truncate -s "${size}M" "$image" || unavailable "cannot make the image $image"
case $kind in
  exfat) mkfs.exfat "$image" >/dev/null ;;
  ntfs | ntfs-umask) mkntfs --force --quick "$image" >/dev/null 2>&1 ;;
  vfat) mkfs.vfat "$image" >/dev/null ;;
esac || unavailable "cannot make the file system $kind on $image"
# exfat-fuse reads a block device, not an image file.
loop=$(losetup --find --show "$image" 2>&1) || unavailable "no loop device: $loop"
errors=$image.errors
case $kind in
  # Without uid=: every file shows root, and the driver refuses another user's chmod.
  exfat) mount.exfat-fuse -o umask=000 "$loop" "$mount_point" ;;
  # Its defaults answer every chmod with success, and change nothing.
  ntfs) ntfs-3g "$loop" "$mount_point" ;;
  ntfs-umask) ntfs-3g -o umask=000 "$loop" "$mount_point" ;;
  # An experimental writer, which answers chmod with ENOSYS.
  vfat) fusefat -o rw+,allow_other "$loop" "$mount_point" >/dev/null ;;
esac 2>"$errors"
mounted=$?
# From now on the loop device goes with the mount.
losetup --detach "$loop"
[ "$mounted" -eq 0 ] || unavailable "cannot mount $kind from $loop: $(tr '\n' ' ' <"$errors")"
rm -f "$errors"
# The drivers pass no flags of the mount on; the mount itself takes them.
if [ -n "$options" ]; then
  mount -o "remount,bind,$options" "$mount_point" || unavailable "cannot remount $mount_point with $options"
fi

# The daemon is the process that holds the loop device open.
for entry in /proc/[0-9]*; do
  if ls -l "$entry/fd" 2>/dev/null | grep -q -- "-> $loop\$"; then
    daemon=${entry#/proc/}
    break
  fi
done
echo "daemon ${daemon:-0}"
echo "mounted"
while read -r _; do :; done
