// A live preview of a microphone inside the page: the web view captures the device itself (not
// the back end's recorder) and draws its waveform and level. Nothing is saved.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Square } from 'lucide-react';
import { Mic } from '@/lib/icons';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';
import {
  SILENT_DB,
  captureErrorMessage,
  levelDb,
  matchInputDevice,
  meterFill,
  type MicrophoneTestState,
} from './microphone-test-rules';

const FFT_SIZE = 2048;

interface Capture {
  stream: MediaStream | null;
  context: AudioContext | null;
  source: MediaStreamAudioSourceNode | null;
  analyser: AnalyserNode | null;
  frame: number | null;
}

function ignore(step: () => void) {
  try {
    step();
  } catch {
    // Each part of the teardown is independent; one failing must not keep the others running.
  }
}

async function audioInputs(): Promise<MediaDeviceInfo[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices.filter((device) => device.kind === 'audioinput');
}

function drawWave(canvas: HTMLCanvasElement, bytes: Uint8Array) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const draw = canvas.getContext('2d');
  if (!draw) return;
  draw.clearRect(0, 0, width, height);
  const middle = height / 2;
  draw.strokeStyle = 'rgba(20, 18, 16, 0.12)';
  draw.lineWidth = Math.max(1, ratio);
  draw.beginPath();
  draw.moveTo(0, middle);
  draw.lineTo(width, middle);
  draw.stroke();

  const step = width / bytes.length;
  draw.beginPath();
  for (let index = 0; index < bytes.length; index += 1) {
    const y = (bytes[index]! / 128) * middle;
    if (index === 0) draw.moveTo(0, y);
    else draw.lineTo(index * step, y);
  }
  const stroke = draw.createLinearGradient(0, 0, width, 0);
  stroke.addColorStop(0, 'rgba(79, 70, 229, 0.98)');
  stroke.addColorStop(0.52, 'rgba(2, 132, 199, 0.98)');
  stroke.addColorStop(1, 'rgba(22, 163, 74, 0.98)');
  draw.strokeStyle = stroke;
  draw.lineWidth = Math.max(1.5, 2 * ratio);
  draw.lineJoin = 'round';
  draw.lineCap = 'round';
  draw.stroke();
  draw.lineTo(width, middle);
  draw.lineTo(0, middle);
  draw.closePath();
  const fill = draw.createLinearGradient(0, 0, 0, height);
  fill.addColorStop(0, 'rgba(2, 132, 199, 0.12)');
  fill.addColorStop(1, 'rgba(56, 189, 248, 0)');
  draw.fillStyle = fill;
  draw.fill();
}

export interface MicrophoneTestProps {
  /** The chosen microphone's name; empty for the system default. */
  selectedName: string;
  /** The name of the microphone the back end actually records from. */
  effectiveName: string;
}

export function MicrophoneTest({ selectedName, effectiveName }: MicrophoneTestProps) {
  const [state, setState] = useState<MicrophoneTestState>('idle');
  const [error, setError] = useState<string | null>(null);
  const [deviceLabel, setDeviceLabel] = useState('');
  const [level, setLevel] = useState(SILENT_DB);
  const canvas = useRef<HTMLCanvasElement>(null);
  const capture = useRef<Capture | null>(null);
  // Each start gets a number; a start overtaken by a stop or a newer start releases what it got.
  const run = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;

  const stop = useCallback((next: 'idle' | 'error' = 'idle', message: string | null = null) => {
    run.current += 1;
    const held = capture.current;
    capture.current = null;
    if (held) {
      if (held.frame !== null) cancelAnimationFrame(held.frame);
      ignore(() => held.source?.disconnect());
      ignore(() => held.analyser?.disconnect());
      held.stream?.getTracks().forEach((track) => ignore(() => track.stop()));
      if (held.context) void held.context.close().catch(() => undefined);
    }
    setLevel(SILENT_DB);
    setDeviceLabel('');
    setError(next === 'error' ? message : null);
    setState(next);
    const surface = canvas.current;
    if (surface) surface.getContext('2d')?.clearRect(0, 0, surface.width, surface.height);
  }, []);

  const start = useCallback(async () => {
    stop();
    const mine = run.current;
    setError(null);
    setState('starting');
    const held: Capture = { stream: null, context: null, source: null, analyser: null, frame: null };
    let requested = false;
    try {
      let deviceId: string | null = null;
      let label = '';
      try {
        const found = matchInputDevice(await audioInputs(), selectedName);
        if (found) {
          deviceId = found.deviceId;
          label = found.label;
        }
      } catch {
        // Without a device list the default device is used.
      }
      const audio: MediaTrackConstraints = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
      if (deviceId !== null) {
        audio.deviceId = { exact: deviceId };
        requested = true;
      }
      held.stream = await navigator.mediaDevices.getUserMedia({ audio, video: false });
      if (mine !== run.current) throw new Error('superseded');
      const track = held.stream.getAudioTracks()[0];
      if (label === '' && track) {
        try {
          const trackId = track.getSettings().deviceId;
          label = (await audioInputs()).find((device) => device.deviceId === trackId)?.label ?? track.label;
        } catch {
          label = track.label;
        }
      }
      held.context = new AudioContext();
      // A context made outside the click that asked for it may start suspended.
      if (held.context.state === 'suspended') await held.context.resume().catch(() => undefined);
      held.source = held.context.createMediaStreamSource(held.stream);
      held.analyser = held.context.createAnalyser();
      held.analyser.fftSize = FFT_SIZE;
      held.analyser.smoothingTimeConstant = 0.2;
      held.source.connect(held.analyser);
      if (mine !== run.current) throw new Error('superseded');
      capture.current = held;
      setDeviceLabel(label);
      setState('running');
      const bytes = new Uint8Array(FFT_SIZE);
      const floats = new Float32Array(FFT_SIZE);
      const frame = () => {
        if (capture.current !== held || !held.analyser) return;
        held.analyser.getByteTimeDomainData(bytes);
        held.analyser.getFloatTimeDomainData(floats);
        setLevel(levelDb(floats));
        if (canvas.current) drawWave(canvas.current, bytes);
        held.frame = requestAnimationFrame(frame);
      };
      held.frame = requestAnimationFrame(frame);
    } catch (reason) {
      if (mine !== run.current) {
        held.stream?.getTracks().forEach((track) => ignore(() => track.stop()));
        if (held.context) void held.context.close().catch(() => undefined);
        return;
      }
      capture.current = held;
      stop('error', captureErrorMessage(reason, requested));
    }
  }, [selectedName, stop]);

  // A new choice of microphone while the test runs restarts it on that device.
  const restart = useRef(start);
  useEffect(() => {
    if (restart.current !== start && (stateRef.current === 'running' || stateRef.current === 'starting')) void start();
    restart.current = start;
  }, [start]);

  useEffect(() => () => stop(), [stop]);

  const running = state === 'running';
  const starting = state === 'starting';
  return (
    <div className={cn('test-mic-panel', running && 'is-running', state === 'error' && 'is-error')} data-state={state}>
      <div className="test-mic-head">
        <span className={cn('test-mic-dot', running && 'active', starting && 'starting')} aria-hidden="true" />
        <div className="test-mic-copy">
          <p className="test-mic-title">Live input</p>
          <p className="test-mic-subtitle">{running ? `Listening to ${deviceLabel || effectiveName}` : 'Speak to verify your microphone is working'}</p>
        </div>
        {running ? (
          <Button type="button" size="sm" variant="secondary" onClick={() => stop()}>
            <Square aria-hidden="true" /> Stop
          </Button>
        ) : (
          <Button type="button" size="sm" disabled={starting} onClick={() => void start()}>
            <Mic aria-hidden="true" />
            {starting ? 'Starting...' : 'Start test'}
          </Button>
        )}
      </div>
      <div className="test-mic-wave">
        <canvas ref={canvas} aria-label="Microphone waveform" />
        {!running && !starting && <p className="test-mic-overlay">{state === 'error' ? 'Test stopped' : 'Press Start to preview your mic'}</p>}
      </div>
      <div className="test-mic-meter">
        <span className="test-mic-meter-label">Level</span>
        <span className="test-mic-meter-track">
          <span className="test-mic-meter-fill" style={{ width: `${meterFill(level) * 100}%` }} />
        </span>
        <span className="test-mic-meter-value">{running ? `${Math.round(level)} dB` : '-'}</span>
      </div>
      {error && (
        <p className="test-mic-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
