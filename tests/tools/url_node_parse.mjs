// Parses URLs the way Node does, for comparison with our parser.
// Standard input: a JSON array of {"input": text, "base": text or null}.
// Standard output: a JSON array, per case {"failure": true} or the getters.
import { readFileSync } from 'node:fs';

const getters = ['href', 'protocol', 'username', 'password', 'host', 'hostname',
                 'port', 'pathname', 'search', 'hash', 'origin'];

function parse({ input, base }) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(getters.map((name) => [name, url[name]]));
  } catch {
    return { failure: true };
  }
}

const cases = JSON.parse(readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(cases.map(parse)));
