-- Brings a database made from an earlier db/schema.sql up to the current one. Every
-- statement may run again: scripts/run.sh applies this file on every start, and a
-- database already current is left as it is. Tables and columns are only added;
-- the note sequence loses its cache.

-- A row written by each transaction just before its COMMIT: when the COMMIT's answer
-- is lost, finding the row tells that the transaction landed. Removed after a day.
CREATE TABLE IF NOT EXISTS transacao_marca (
  token  CHAR(32) NOT NULL PRIMARY KEY,
  criada DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_transacao_marca_criada (criada)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Calls that bill, register or issue outside (EFI charge, bank registration, NFS-e issue
-- and cancellation), recorded as PENDENTE and committed before the call. The answer
-- turns the row FEITA in the transaction that stores the result, or RECUSADA when the
-- service refused; NAO_ENVIADA when the request provably never left, or the service's
-- own lookup did not find it once the call could no longer arrive (criada, to the
-- microsecond, plus the call's time-out and a margin). An answer that comes after all
-- turns it FEITA, or DUPLICADA when another call of the item was made meanwhile
-- (duplicada_com: that call; both were made and both are stored).
-- A PENDENTE row whose call went unanswered blocks its company or note until settled.
CREATE TABLE IF NOT EXISTS chamada_externa (
  id         BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  tipo       VARCHAR(20)  NOT NULL,
  referencia VARCHAR(80)  NOT NULL,
  fk_empresa INT,
  fk_nfse    INT,
  resumo     VARCHAR(255) NOT NULL,
  estado     VARCHAR(12)  NOT NULL DEFAULT 'PENDENTE',
  criada     DATETIME(6)  NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  console    VARCHAR(100) NOT NULL,
  usuario    VARCHAR(60)  NOT NULL,
  resolvida  DATETIME(6),
  resultado  VARCHAR(255),
  duplicada_com BIGINT,
  UNIQUE KEY uq_chamada_externa_referencia (tipo, referencia),
  KEY idx_chamada_externa_empresa (fk_empresa, estado),
  KEY idx_chamada_externa_nfse (fk_nfse, estado),
  KEY idx_chamada_externa_estado (tipo, estado)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
ALTER TABLE chamada_externa
  MODIFY COLUMN criada DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  MODIFY COLUMN resolvida DATETIME(6),
  ADD COLUMN IF NOT EXISTS duplicada_com BIGINT AFTER resultado;

-- RPS numbers handed out to NFS-e issues, taken by insert before the number is used:
-- two consoles in the same second never send the same number, and a number is never
-- reused after a crash; only a number the city plainly refused is given back (the
-- batch's count does not advance for a refused note). The key is the number itself. The taker's document and the
-- value sent with it are what a note the city's query finds for that RPS must carry.
CREATE TABLE IF NOT EXISTS rps_reservado (
  numero VARCHAR(15) NOT NULL PRIMARY KEY,
  criado DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
ALTER TABLE rps_reservado ADD COLUMN IF NOT EXISTS tomador VARCHAR(14), ADD COLUMN IF NOT EXISTS valor DECIMAL(15,2);

-- Note ids without a cache: the server's default cache of 1000 values is lost on a
-- restart, and the next note id jumped by up to 1000. Altering it again changes nothing.
ALTER SEQUENCE seq_nfse NOCACHE;

-- What a call asked for (amount, due date, payer's or taker's document), which its
-- lookup compares with what it finds.
ALTER TABLE chamada_externa
  ADD COLUMN IF NOT EXISTS valor DECIMAL(15,2) AFTER resumo,
  ADD COLUMN IF NOT EXISTS vencimento DATE AFTER valor,
  ADD COLUMN IF NOT EXISTS documento VARCHAR(20) AFTER vencimento;

-- How long a call may take (its time-out plus the margin, in milliseconds) as the console
-- that made it computed it: a console set otherwise never settles it earlier. Calls
-- recorded before keep NULL and take the longest the settling console allows.
ALTER TABLE chamada_externa ADD COLUMN IF NOT EXISTS duracao_maxima_ms BIGINT AFTER documento;
