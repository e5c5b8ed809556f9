#!/bin/bash
# CPU of velsor-audio-host ("system" capture) beside parec recording the same playing stream
# for 60 s on a private PulseAudio daemon, as % of one core.
# Usage: cpu_vs_parec.sh [folder holding velsor-audio-host and velsor_tone_player]
set -u
D=$(mktemp -d /tmp/velsor-host-bench-XXXXXX); mkdir -p $D/runtime; chmod 700 $D/runtime
XDG_RUNTIME_DIR=$D/runtime HOME=$D PULSE_RUNTIME_PATH=$D/runtime/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --system=false --use-pid-file=no --log-target=stderr -L "module-native-protocol-unix socket=$D/native auth-anonymous=1" 2>$D/log &
PA=$!
export PULSE_SERVER=unix:$D/native
for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=speakers rate=48000 channels=2 >/dev/null
pactl set-default-sink speakers
B=${1:-build/dev/apps/velsor-audio-host}
$B/velsor_tone_player 440 & TONE=$!
sleep 1
IDX=$(pactl list short sink-inputs | awk '{print $1}' | head -1)
$B/velsor-audio-host --target system --exclude-pids $$ > /dev/null 2>$D/host.err & HOST=$!
parec --monitor-stream=$IDX -d speakers.monitor --raw --format=s16le --rate=48000 --channels=1 > /dev/null & PAREC=$!
sleep 60
ticks() { awk '{print $14+$15}' /proc/$1/stat; }
TH=$(ticks $HOST); TP=$(ticks $PAREC); HZ=$(getconf CLK_TCK)
echo "host_ticks=$TH parec_ticks=$TP hz=$HZ"
python3 -c "print('host %.3f%% parec %.3f%% of one core over 60 s' % ($TH/$HZ/60*100, $TP/$HZ/60*100))"
kill $HOST $PAREC $TONE; wait $HOST $PAREC $TONE 2>/dev/null
kill $PA; wait $PA 2>/dev/null
rm -rf "$D"
