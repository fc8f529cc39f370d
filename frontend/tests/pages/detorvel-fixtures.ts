// Clean-up fixtures written by the real back end: the devtool's dispatcher runs the benchmark, the
// Ollama model list and the connection test against a stand-in Ollama host on 127.0.0.1. The host
// runs in its own process, because the dispatcher is called synchronously.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { AiPostProcessingSettings, DetorvelBenchmarkResult, OllamaModelInfo } from '@/lib/api/bindings';
import type { DataFolder } from './golden';

// Answers /api/tags with two models and /api/chat with the reply the table holds for the text in
// the request (the table is read at every request), else with a fixed sentence.
const HOST_SCRIPT = String.raw`
const http = require('node:http');
const fs = require('node:fs');
const table = process.argv[1];
const server = http.createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    response.setHeader('content-type', 'application/json');
    if (request.url === '/api/tags') {
      response.end(JSON.stringify({ models: [
        { name: 'gemma3:4b', model: 'gemma3:4b', digest: 'a1', details: { parameter_size: '4.3B', quantization_level: 'Q4_K_M' } },
        { name: 'llama3.2:3b', model: 'llama3.2:3b', digest: 'b2', details: { parameter_size: '3.2B', quantization_level: 'Q4_K_M' } },
      ] }));
      return;
    }
    let replies = {};
    try { replies = JSON.parse(fs.readFileSync(table, 'utf8')); } catch {}
    const sent = JSON.parse(body || '{}');
    const user = (sent.messages || []).filter((m) => m.role === 'user').map((m) => m.content).join('\n');
    const found = Object.keys(replies).filter((input) => user.includes(input)).sort((a, b) => b.length - a.length)[0];
    const content = found === undefined ? 'Sounds good.' : replies[found];
    response.end(JSON.stringify({ model: sent.model, message: { role: 'assistant', content }, done: true }));
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
`;

export interface OllamaHost {
  endpoint: string;
  /** Sets the host's replies: the reply for each input text. */
  reply(table: Record<string, string>): void;
  stop(): void;
}

export async function startOllamaHost(): Promise<OllamaHost> {
  const dir = mkdtempSync(join(tmpdir(), 'torvel-ollama-'));
  const table = join(dir, 'replies.json');
  writeFileSync(table, '{}');
  const child: ChildProcess = spawn(process.execPath, ['-e', HOST_SCRIPT, table], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the stand-in Ollama host did not start')), 240_000);
    child.stdout!.once('data', (chunk: Buffer) => {
      clearTimeout(timer);
      resolve(chunk.toString().trim());
    });
    child.once('exit', () => reject(new Error('the stand-in Ollama host stopped')));
  });
  return {
    endpoint: `http://127.0.0.1:${port}`,
    reply: (replies) => writeFileSync(table, JSON.stringify(replies)),
    stop: () => {
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface CleanupGoldens {
  /** A benchmark of gemma3:4b in which most cases pass and a few fail. */
  benchmark: DetorvelBenchmarkResult;
  /** The same suite with every case passed. */
  perfect: DetorvelBenchmarkResult;
  models: OllamaModelInfo[];
  connection: string;
}

/** The Ollama settings the fixtures were written with. */
export function ollamaSettings(base: AiPostProcessingSettings, endpoint: string): AiPostProcessingSettings {
  return { ...base, enabled: true, provider: 'ollama', ollamaEndpoint: endpoint, ollamaModel: 'gemma3:4b', timeoutMs: 60000 };
}

export function writeCleanupGoldens(folder: DataFolder, host: OllamaHost, base: AiPostProcessingSettings): CleanupGoldens {
  const settings = ollamaSettings(base, host.endpoint);
  // A first run learns the suite's cases; the replies then return what each case expects, except
  // for every fourth case, which adds words or drops its final full stop.
  const probe = folder.dispatch<DetorvelBenchmarkResult>('run_detorvel_benchmark', { settings });
  const cases = probe.models[0]!.cases.map((result) => result.case);
  const right = Object.fromEntries(cases.map((item) => [item.input, item.expected]));
  host.reply(right);
  const perfect = folder.dispatch<DetorvelBenchmarkResult>('run_detorvel_benchmark', { settings });
  host.reply(
    Object.fromEntries(
      cases.map((item, at) => [item.input, at % 4 === 1 ? `${item.expected} Let me know what you think.` : item.expected]),
    ),
  );
  const benchmark = folder.dispatch<DetorvelBenchmarkResult>('run_detorvel_benchmark', { settings });
  const models = folder.dispatch<OllamaModelInfo[]>('list_ollama_models', { settings });
  const connection = folder.dispatch<string>('test_ollama_connection', { settings });
  return { benchmark, perfect, models, connection };
}
