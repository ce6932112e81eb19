# Real peers on loopback for the scripted real-peer runs (sourced by
# wine-peers-check.sh and tests/package/*.sh): nginx-rtmp that records,
# stunnel with a CA and a certificate for "localhost" made here, a UDP
# receiver, and a short clip. Every peer is started in the caller's work
# folder and stopped by its pid (peers_stop, which the caller's EXIT trap runs).
PEER_PIDS=()

peers_stop() {
  local p
  for p in "${PEER_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PEER_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  PEER_PIDS=()
}

free_port() {  # [udp]
  perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1",
    LocalPort => 0, Proto => ($ARGV[0] // "tcp"), ($ARGV[0] ? () : (Listen => 1)))->sockport' "$@"
}

wait_port() {  # host port: up to 10 s for a TCP listener
  for _ in $(seq 200); do
    perl -MIO::Socket::IP -e 'exit(IO::Socket::IP->new(PeerHost => $ARGV[0], PeerPort => $ARGV[1],
      Proto => "tcp") ? 0 : 1)' "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# start_nginx WORK [ipv6]: sets NGINX_PORT; streams of application "live" are
# recorded to WORK/nginx/rec/STREAM.flv. With "ipv6" it listens on [::1] too
# and sets NGINX_IPV6 to 1 when that works here (0 otherwise).
start_nginx() {
  local work=$1 also=""
  NGINX_PORT=$(free_port)
  [ "${2:-}" = ipv6 ] && also="listen [::1]:$NGINX_PORT;"
  mkdir -p "$work/nginx/rec"
  cat > "$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log info;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$NGINX_PORT;
    $also
    application live { live on; record all; record_path $work/nginx/rec; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx/stdout.log" 2>&1 &
  PEER_PIDS+=($!)
  wait_port 127.0.0.1 "$NGINX_PORT" ||
    { echo "nginx did not come up: $(cat "$work/nginx/error.log")"; return 1; }
  NGINX_IPV6=0
  if [ -n "$also" ] && wait_port ::1 "$NGINX_PORT"; then NGINX_IPV6=1; fi
}

# start_stunnel WORK TARGET_PORT: TLS for "localhost" in front of the port;
# sets TLS_PORT and CA_FILE (the CA that issued the certificate).
start_stunnel() {
  local work=$1 target=$2
  CA_FILE=$work/ca.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/ca.key" -out "$CA_FILE" -days 2 -subj "/CN=Tavik test CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/srv.key" \
    -out "$work/srv.csr" -subj "/CN=localhost" 2>/dev/null
  echo "subjectAltName=DNS:localhost" > "$work/srv.ext"
  openssl x509 -req -in "$work/srv.csr" -CA "$CA_FILE" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/srv.pem" -days 2 -extfile "$work/srv.ext" 2>/dev/null
  TLS_PORT=$(free_port)
  cat > "$work/stunnel.conf" <<CONF
foreground = yes
pid =
[rtmps]
accept = 127.0.0.1:$TLS_PORT
connect = 127.0.0.1:$target
cert = $work/srv.pem
key = $work/srv.key
CONF
  stunnel4 "$work/stunnel.conf" >"$work/stunnel.log" 2>&1 &
  PEER_PIDS+=($!)
  wait_port 127.0.0.1 "$TLS_PORT" ||
    { echo "stunnel did not come up: $(cat "$work/stunnel.log")"; return 1; }
}

# start_udp_receiver PORT FILE: writes every datagram to FILE and ends after
# 2 s of silence (60 s before the first); sets RECEIVER_PID.
start_udp_receiver() {
  perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0],
                                  Proto => "udp") or die "udp: $!\n";
    setsockopt($s, Socket::SOL_SOCKET(), Socket::SO_RCVBUF(), 4 << 20);
    open(my $f, ">", $ARGV[1]) or die; binmode $f;
    my $first = 1;
    while (1) {
      my $buf;
      local $SIG{ALRM} = sub { die "idle\n" };
      alarm($first ? 60 : 2);
      last unless eval { $s->recv($buf, 65536); 1 };
      alarm(0); $first = 0; print $f $buf;
    }
    close $f;' "$1" "$2" &
  RECEIVER_PID=$!
  PEER_PIDS+=($!)
  wait_udp "$1"  # bound before anything is sent to it
}

wait_udp() {  # port: until something is bound to it (10 s at most)
  local hex
  hex=$(printf ':%04X ' "$1")
  for _ in $(seq 200); do
    grep -qi "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# make_clip WORK: WORK/clip.h264 (2 s, 640x360, 25 fps, key frame every 25,
# no B-frames) and WORK/clip.aac (48 kHz stereo, ADTS); CLIP_FRAMES=50.
make_clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 2 -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0:bframes=0 \
    -f h264 "$1/clip.h264"
  ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 \
    -c:a aac -b:a 128k -f adts "$1/clip.aac"
  CLIP_FRAMES=50
}

video_frames() {  # file: decoded frames of its first video stream
  local out
  out=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$1" 2>/dev/null) || true
  echo "${out%%$'\n'*}"
}

# expect_recording FILE: nginx's recording holds every frame of the clip.
expect_recording() {
  local file=$1 got=""
  for _ in $(seq 100); do
    [ -s "$file" ] && got=$(video_frames "$file") && [ "$got" = "$CLIP_FRAMES" ] && break
    sleep 0.1
  done
  [ "$got" = "$CLIP_FRAMES" ] || { echo "recorded $got of $CLIP_FRAMES video frames in $file"; return 1; }
}

# A Python 3 with venv (Debian's own first: its pytest comes with it).
pick_python() {
  local p
  for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import venv, ensurepip' 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
