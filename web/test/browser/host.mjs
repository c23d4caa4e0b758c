// Starts the loopback test host of the desktop program and stops it again.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function startTestHost(executable) {
  const child = spawn(executable, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${executable} did not start in time`)), 20000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${executable} exited with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line from the test host: ${line}`));
    });
  });
  lines.on('line', () => {}); // keep its output drained
  return {
    origin,
    async post(command, args = {}) {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      if (!response.ok) throw new Error(await response.text());
      const type = response.headers.get('Content-Type') || '';
      return type.startsWith('application/octet-stream') ? response.arrayBuffer() : response.json();
    },
    stop() {
      child.removeAllListeners('exit');
      child.kill('SIGTERM');
    },
  };
}
