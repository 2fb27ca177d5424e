#!/bin/sh
# Sets up (start) or removes (stop) the register's USB gadget through
# configfs: one configuration with one serial function, which the kernel
# shows as /dev/ttyGS0. The ids and names come from /etc/kkt/usb-gadget.conf.
#
#   kkt-usb-gadget start|stop [CONFIG]
set -eu
action="${1:-}"
conf="${2:-/etc/kkt/usb-gadget.conf}"
configfs=/sys/kernel/config
gadget="$configfs/usb_gadget/kkt"

USB_VENDOR_ID=0x1d6b USB_PRODUCT_ID=0x0104 USB_DEVICE_VERSION=0x0100
USB_MANUFACTURER=kkt USB_PRODUCT="kkt cash register" USB_SERIAL="" USB_FUNCTION=acm UDC=""

# KEY=value lines only: the file is read, never run as shell.
read_config() {
  [ -r "$conf" ] || return 0
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    case "$line" in ''|'#'*) continue ;; esac
    key="${line%%=*}" value="${line#*=}"
    case "$key" in
      USB_VENDOR_ID|USB_PRODUCT_ID|USB_DEVICE_VERSION|USB_MANUFACTURER|USB_PRODUCT|USB_SERIAL|USB_FUNCTION|UDC)
        eval "$key=\$value" ;;
      *) echo "kkt-usb-gadget: $conf line $n: unknown setting \"$key\"" >&2; exit 2 ;;
    esac
  done <"$conf"
  case "$USB_FUNCTION" in acm|gser) ;;
    *) echo "kkt-usb-gadget: $conf: USB_FUNCTION must be acm or gser" >&2; exit 2 ;;
  esac
  for id in "$USB_VENDOR_ID" "$USB_PRODUCT_ID" "$USB_DEVICE_VERSION"; do
    case "$id" in 0x[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]) ;;
      *) echo "kkt-usb-gadget: $conf: \"$id\" is not a 16-bit id like 0x1d6b" >&2; exit 2 ;;
    esac
  done
}

board_serial() {
  if [ -r /proc/device-tree/serial-number ]; then
    tr -d '\000' </proc/device-tree/serial-number
  elif [ -r /etc/machine-id ]; then
    cut -c1-16 /etc/machine-id
  fi
}

start() {
  modprobe libcomposite 2>/dev/null || true
  mountpoint -q "$configfs" || mount -t configfs none "$configfs"
  if [ -d "$gadget" ]; then stop; fi
  if [ -z "$UDC" ]; then
    UDC=$(ls /sys/class/udc)
    case "$UDC" in *' '*|*'
'*|'') echo "kkt-usb-gadget: name UDC in $conf (found: ${UDC:-none})" >&2; exit 1 ;; esac
  fi
  [ -n "$USB_SERIAL" ] || USB_SERIAL=$(board_serial)
  mkdir "$gadget"
  echo "$USB_VENDOR_ID" >"$gadget/idVendor"
  echo "$USB_PRODUCT_ID" >"$gadget/idProduct"
  echo "$USB_DEVICE_VERSION" >"$gadget/bcdDevice"
  echo 0x0200 >"$gadget/bcdUSB"
  mkdir "$gadget/strings/0x409"
  echo "$USB_MANUFACTURER" >"$gadget/strings/0x409/manufacturer"
  echo "$USB_PRODUCT" >"$gadget/strings/0x409/product"
  echo "$USB_SERIAL" >"$gadget/strings/0x409/serialnumber"
  mkdir "$gadget/configs/c.1" "$gadget/configs/c.1/strings/0x409"
  echo "serial" >"$gadget/configs/c.1/strings/0x409/configuration"
  echo 100 >"$gadget/configs/c.1/MaxPower"
  mkdir "$gadget/functions/$USB_FUNCTION.usb0"
  ln -s "$gadget/functions/$USB_FUNCTION.usb0" "$gadget/configs/c.1/"
  echo "$UDC" >"$gadget/UDC"
  echo "kkt-usb-gadget: $USB_FUNCTION serial gadget $USB_VENDOR_ID:$USB_PRODUCT_ID on $UDC"
}

# Undone in the reverse order of start; what is missing is skipped.
stop() {
  [ -d "$gadget" ] || return 0
  [ -z "$(cat "$gadget/UDC" 2>/dev/null)" ] || echo "" >"$gadget/UDC"
  for link in "$gadget"/configs/c.1/*.usb0; do if [ -L "$link" ]; then rm "$link"; fi; done
  rmdir "$gadget"/configs/c.1/strings/0x409 2>/dev/null || true
  rmdir "$gadget"/configs/c.1 2>/dev/null || true
  for f in "$gadget"/functions/*; do if [ -d "$f" ]; then rmdir "$f"; fi; done
  rmdir "$gadget"/strings/0x409 2>/dev/null || true
  rmdir "$gadget"
}

read_config
case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: kkt-usb-gadget start|stop [CONFIG]" >&2; exit 2 ;;
esac
