#!/bin/sh
# Called by dunst as "script appname summary body icon urgency" for every notification it shows: appends the application, title and body as one
# tab-separated line to the file that VELMORA_NOTIFY_RECORD names.
[ -n "$VELMORA_NOTIFY_RECORD" ] || exit 0
printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$VELMORA_NOTIFY_RECORD"
