-- Console database. Money columns are DECIMAL so cents are kept exactly, and date
-- columns accept YYYY/MM/DD, YYYY-MM-DD and YYYY,MM,DD text as MariaDB reads them.

CREATE TABLE empresa (
  codigo             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cnpj               VARCHAR(20)  NOT NULL,
  razao              VARCHAR(50)  NOT NULL,
  fantasia           VARCHAR(30),
  endereco           VARCHAR(50)  NOT NULL,
  numero             VARCHAR(20),
  complemento        VARCHAR(60),
  bairro             VARCHAR(35)  NOT NULL,
  cidade             VARCHAR(35)  NOT NULL,
  uf                 VARCHAR(2)   NOT NULL,
  cep                VARCHAR(8)   NOT NULL,
  codibge            VARCHAR(100),
  email              VARCHAR(120),
  fone               VARCHAR(20),
  responsavel        VARCHAR(50),
  observacao         VARCHAR(200),
  data               DATETIME     NOT NULL,
  vencimento         DATE,
  ativo              CHAR(1),
  selecao            CHAR(1),
  vlmensal           DECIMAL(15,2),
  vlanual            DECIMAL(15,2),
  vladesao           DECIMAL(15,2),
  tipoplano          VARCHAR(15),
  boletosabertos     INT,
  cnpj_representante VARCHAR(20),
  KEY idx_empresa_cnpj (cnpj),
  KEY idx_empresa_representante (cnpj_representante, ativo, razao),
  KEY idx_empresa_ativo (ativo, razao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE usuarios (
  codigo             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  nome               VARCHAR(255) NOT NULL,
  usuario            VARCHAR(255) NOT NULL,
  senha              VARCHAR(300) NOT NULL,
  token              VARCHAR(300) NOT NULL,
  cnpj_representante VARCHAR(20)  NOT NULL,
  tipo_permissao     INT,
  KEY idx_usuarios_representante (cnpj_representante)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE boletobb (
  codigo            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numerodocumento   VARCHAR(30),
  nossonumero       VARCHAR(30),
  dataprocessamento DATETIME,
  datadocumento     DATETIME,
  vencimento        DATE,
  valordocumento    DECIMAL(15,2),
  especiedoc        VARCHAR(10),
  especiemod        VARCHAR(10),
  carteira          VARCHAR(10),
  qrcode_emv        LONGTEXT,
  valorpago         DECIMAL(15,2) DEFAULT 0,
  fk_cnpj           VARCHAR(20),
  banco             VARCHAR(30),
  KEY idx_boletobb_fk_cnpj (fk_cnpj),
  KEY idx_boletobb_numerodocumento (numerodocumento)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE efiboleto (
  codigo            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codigo_barras     VARCHAR(100),
  qrcode            LONGTEXT,
  qrcode_img        LONGTEXT,
  link              VARCHAR(500),
  pdf               VARCHAR(500),
  vencimento        DATE,
  numero_cobranca   INT,
  status            VARCHAR(30),
  total             DECIMAL(15,2),
  fk_cnpj           VARCHAR(20),
  banco             VARCHAR(30),
  dataprocessamento DATETIME,
  valorpago         DECIMAL(15,2) DEFAULT 0,
  tipoboleto        VARCHAR(30),
  fk_empresa        INT,
  KEY idx_efiboleto_numero_cobranca (numero_cobranca),
  KEY idx_efiboleto_fk_cnpj (fk_cnpj),
  KEY idx_efiboleto_fk_empresa (fk_empresa)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE ControleVendas (
  codigo         INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cnpjcliente    VARCHAR(20),
  razao          VARCHAR(100),
  datasituacao   DATE,
  formapagamento VARCHAR(30),
  numeroboleto   VARCHAR(30),
  valormes       DECIMAL(15,4),
  KEY idx_controlevendas_cnpj (cnpjcliente)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Exactly one row: the counter update has no condition.
CREATE TABLE numero_boleto_generator (
  id      TINYINT NOT NULL PRIMARY KEY DEFAULT 1 CHECK (id = 1),
  nboleto INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO numero_boleto_generator (id, nboleto) VALUES (1, 0);

CREATE TABLE feriados (
  codigo       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  data_feriado DATE NOT NULL,
  descricao    VARCHAR(100) NOT NULL,
  KEY idx_feriados_data (data_feriado)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE reajuste_log (
  id         INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codigo     INT NOT NULL,
  razao      VARCHAR(100),
  cnpj       VARCHAR(20),
  vlmensal   DECIMAL(15,2),
  vlanual    DECIMAL(15,2),
  data       DATE,
  novo_valor DECIMAL(15,2),
  data_log   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_reajuste_log_codigo (codigo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE certificado (
  id                  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  caminho_certificado VARCHAR(250),
  senha_certificado   VARCHAR(250),
  serie_certificado   VARCHAR(250),
  tipo_ambiente       INT,
  emailssl            CHAR(1),
  emailtls            CHAR(1),
  smtp                VARCHAR(100),
  porta               INT,
  email               VARCHAR(150),
  senha               VARCHAR(150)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE nfse_emitidas (
  id             INT NOT NULL PRIMARY KEY,
  fk_empresa     INT NOT NULL,
  numero_rps     VARCHAR(20),
  serie_rps      VARCHAR(10),
  data_emissao   DATETIME,
  valor_servico  DECIMAL(15,2),
  situacao       VARCHAR(50),
  protocolo      VARCHAR(100),
  chave_acesso   VARCHAR(100),
  xml_autorizado LONGTEXT,
  mensagem_erro  LONGTEXT,
  tipo_ambiente  INT,
  KEY idx_nfse_emitidas_fk_empresa (fk_empresa, situacao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE nfse_servicos_itens (
  id             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  fk_nfse        INT NOT NULL,
  codigo_servico VARCHAR(10) NOT NULL,
  discriminacao  LONGTEXT NOT NULL,
  quantidade     DOUBLE,
  valor_unitario DECIMAL(15,4) NOT NULL,
  valor_total    DECIMAL(15,2) NOT NULL,
  aliquota_iss   DOUBLE,
  valor_iss      DECIMAL(15,4),
  KEY idx_nfse_servicos_itens_fk_nfse (fk_nfse)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE servicos_nfse (
  id             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codigo_servico VARCHAR(10)  NOT NULL,
  descricao      VARCHAR(500) NOT NULL,
  KEY idx_servicos_nfse_codigo (codigo_servico)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Note ids. NOCACHE: a cached block of values is lost when the server restarts, and
-- the ids would jump by the block's size.
CREATE SEQUENCE seq_nfse START WITH 1 INCREMENT BY 1 NOCACHE;

-- A row written by each transaction just before its COMMIT: when the COMMIT's answer
-- is lost, finding the row tells that the transaction landed. Removed after a day.
CREATE TABLE transacao_marca (
  token  CHAR(32) NOT NULL PRIMARY KEY,
  criada DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_transacao_marca_criada (criada)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Calls that bill, register or issue outside (EFI charge, bank registration, NFS-e issue
-- and cancellation), recorded as PENDENTE and committed before the call. The answer
-- turns the row FEITA in the transaction that stores the result, or RECUSADA when the
-- service refused; NAO_ENVIADA when the request provably never left, or the service's
-- own lookup did not find it once the call could no longer arrive (criada, to the
-- microsecond, plus duracao_maxima_ms: the call's time-out and a margin as the console
-- that made it computed them; NULL for calls recorded before it was kept, which take
-- the longest the settling console allows). An answer that comes after all
-- turns it FEITA, or DUPLICADA when another call of the item was made meanwhile
-- (duplicada_com: that call; both were made and both are stored).
-- A PENDENTE row whose call went unanswered blocks its company or note until settled.
CREATE TABLE chamada_externa (
  id         BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  tipo       VARCHAR(20)  NOT NULL,
  referencia VARCHAR(80)  NOT NULL,
  fk_empresa INT,
  fk_nfse    INT,
  resumo     VARCHAR(255) NOT NULL,
  valor      DECIMAL(15,2),
  vencimento DATE,
  documento  VARCHAR(20),
  duracao_maxima_ms BIGINT,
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

-- RPS numbers handed out to NFS-e issues, taken by insert before the number is used:
-- two consoles in the same second never send the same number, and a number is never
-- reused after a crash; only a number the city plainly refused is given back (the
-- batch's count does not advance for a refused note). The key is the number itself. The taker's document and the
-- value sent with it are what a note the city's query finds for that RPS must carry.
CREATE TABLE rps_reservado (
  numero  VARCHAR(15) NOT NULL PRIMARY KEY,
  criado  DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  tomador VARCHAR(14),
  valor   DECIMAL(15,2)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
