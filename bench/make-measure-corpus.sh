#!/usr/bin/env bash
# make-measure-corpus.sh OUTDIR [N]: N (default 200) tracks of 60-150 s (60-MAX_S s with MAX_S set) for bench_measure and bench_batch,
# half MP3 and half FLAC: a kick on every beat (90-140 BPM), a hi-hat between, a tone and pink noise.
set -euo pipefail
out=${1:?usage: make-measure-corpus.sh OUTDIR [N]}; n=${2:-200}; mkdir -p "$out"
one() {
  local i=$1 out=$2
  tempos=(90 100 120 128 140)
  bpm=${tempos[$(( i % 5 ))]}
  dur=$(( 60 + (i * 37) % (${MAX_S:-150} - 59) ))
  f=$(( 150 + (i * 53) % 400 ))
  lvl=$(( 3 + i % 12 ))
  B=$(awk "BEGIN{print 60/$bpm}")
  ext=$([ $(( i % 2 )) -eq 0 ] && echo mp3 || echo flac)
  enc=$([ $ext = mp3 ] && echo "-c:a libmp3lame -b:a 192k" || echo "-c:a flac")
  sr=$([ $(( i % 4 )) -eq 3 ] && echo 48000 || echo 44100)
  nice ffmpeg -nostdin -v error -threads 1 \
    -f lavfi -i "aevalsrc=exprs='0.5*sin(2*PI*(110-50*min(mod(t\,$B)\,0.12)/0.12)*mod(t\,$B))*exp(-30*mod(t\,$B))+0.12*(2*random(0)-1)*exp(-120*mod(t+$B/2\,$B))+0.05*sin(2*PI*$f*t)':s=$sr:d=$dur" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:seed=$i:sample_rate=$sr:duration=$dur" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,volume=-${lvl}dB,aformat=channel_layouts=stereo" \
    $enc -y "$out/t$(printf %03d $i).$ext"
}
export -f one
export MAX_S
seq 0 $(( n - 1 )) | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'one "$@"' _ {} "$out"
